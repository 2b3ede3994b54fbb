#pragma once
// The framework's bundle, identifier, strings, errors and the user folders it keeps files in.

#include <corefoundation/CoreFoundation.h>

// The bundle that holds the framework's code (its resources and Info.plist); not owned. Null when
// the code is not inside a bundle.
CFBundleRef SCMFrameworkBundle();
// The bundle's "CFBundleIdentifier", or the identifier the framework is built with; not owned.
CFStringRef SCMFrameworkIdentifier();
// The entry of the framework's "Localizable" table for key; defaultValue when the table lacks it
// and defaultValue is not empty, else the key. Autoreleased.
CFStringRef SCMLocalizedString(CFStringRef key, CFStringRef defaultValue);

// Errors made by the framework: domain the framework's identifier, no user information.
CFStringRef SCMErrorDomain(); // not owned
CFErrorRef SCMCreateError(CFIndex code);

// The user's folders (no trailing "/"), whether or not they exist; autoreleased:
// configuration (XDG_CONFIG_HOME, else ~/.config), where the preferences file lives;
// state (XDG_STATE_HOME, else ~/.local/state), whose "qv" folder holds the logs;
// documents (~/Documents).
CFStringRef SCMConfigFolder();
CFStringRef SCMStateFolder();
CFStringRef SCMDocumentsFolder();

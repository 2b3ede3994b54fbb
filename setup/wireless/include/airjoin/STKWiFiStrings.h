#pragma once
// The plug-in's user-visible texts by key, from its bundle's "Localizable" strings
// (Resources/English.lproj/Localizable.strings holds the English texts).

#include <string>

// The text for the key (STKWiFiHandler::localizedString in UTF-8); the key itself when the table has
// none.
std::string STKLocalizedString(const std::string& key);
// The text with every occurrence of a placeholder ("<%Nw SSID%>") replaced.
std::string STKReplacePlaceholder(std::string text, const std::string& placeholder, const std::string& value);
// The name people read for an encryption type as the device names it ("WPA_PSK"): its text in the
// strings ("WPA Personal"); a type the strings do not name, with its "_" as spaces; "None" for none.
// Requests keep the device's own value.
std::string STKEncryptionTypeName(const std::string& deviceType);

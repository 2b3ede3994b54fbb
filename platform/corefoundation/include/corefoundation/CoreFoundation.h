#pragma once
// Everything of the CoreFoundation layer.

#include <corefoundation/CFArray.h>
#include <corefoundation/CFBase.h>
#include <corefoundation/CFBundle.h>
#include <corefoundation/CFData.h>
#include <corefoundation/CFDate.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFError.h>
#include <corefoundation/CFNumber.h>
#include <corefoundation/CFPropertyList.h>
#include <corefoundation/CFRedaction.h>
#include <corefoundation/CFStream.h>
#include <corefoundation/CFString.h>
#include <corefoundation/CFURL.h>

// The Secret Service store: keychain items as libsecret items of a schema per item class, in the default
// collection.
// The attributes are texts; the authentication type is written as its four characters (or, when they
// are not printable, as eight hexadecimal digits). The secret travels to the service over its session
// and is kept by it; nothing is written here.

#include "SecStore.h"

#include <cstring>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace qv::sec {
namespace {

// Builds a libsecret schema whose attributes are strings. The zero fill matters: libsecret reads
// the attribute array up to the first entry with a null name, so the unused slots end the list.
// The schema keeps the pointers and does not copy the names, so callers must pass strings that
// outlive it, such as literals. The array has a fixed size, and nothing here checks the count
// against it.
SecretSchema MakeSchema(const char* name, std::initializer_list<const char*> attributes) {
    SecretSchema made{};
    made.name = name;
    made.flags = SECRET_SCHEMA_NONE;
    size_t i = 0;
    for (const char* a : attributes) {
        made.attributes[i].name = a;
        made.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        ++i;
    }
    return made;
}

// One schema per item class.
const SecretSchema* Schema(SecItemClass itemClass) {
    // Built once, on first use, and kept for the life of the process, so the pointers handed out
    // stay valid. The names here must agree with those NameOf gives, and the lists with TagsOf.
    // With SECRET_SCHEMA_NONE the schema name takes part in matching, so a renamed schema would no
    // longer find items stored under the old name.
    static const SecretSchema internet =
        MakeSchema("com.qv.dmf.InternetPassword", {"server", "account", "label", "authtype", "port", "protocol"});
    static const SecretSchema generic = MakeSchema("com.qv.GenericPassword", {"service", "account", "label"});
    if (itemClass == kSecInternetPasswordItemClass) {
        return &internet;
    }
    // A null schema means that the class is not kept here: findLocked answers such a class with no
    // records, add and remove with errSecParam.
    return itemClass == kSecGenericPasswordItemClass ? &generic : nullptr;
}

// The attribute tags an item of the class has.
std::vector<SecKeychainAttrType> TagsOf(SecItemClass itemClass) {
    if (itemClass == kSecGenericPasswordItemClass) {
        return {kSecServiceItemAttr, kSecAccountItemAttr, kSecLabelItemAttr};
    }
    // Any class other than generic gets the internet tags, so callers check Schema for null before
    // they rely on this list.
    return {kSecServerItemAttr, kSecAccountItemAttr, kSecLabelItemAttr, kSecAuthenticationTypeItemAttr,
            kSecPortItemAttr, kSecProtocolItemAttr};
}

const char* NameOf(SecKeychainAttrType tag) {
    switch (tag) {
    case kSecServerItemAttr:
        return "server";
    case kSecAccountItemAttr:
        return "account";
    case kSecLabelItemAttr:
        return "label";
    case kSecAuthenticationTypeItemAttr:
        return "authtype";
    case kSecServiceItemAttr:
        return "service";
    case kSecPortItemAttr:
        return "port";
    case kSecProtocolItemAttr:
        return "protocol";
    default:
        return nullptr;
    }
}

// Four bytes from 0x21 to 0x7e stay as they are, so "http" is kept as "http". A space counts as
// unprintable: "abc " becomes "61626320". Reading the bytes as unsigned char keeps values from
// 0x80 up from turning negative in the range test and in the hex output.
std::string CodeText(const std::string& bytes) {
    bool printable = bytes.size() == 4;
    for (unsigned char c : bytes) {
        printable = printable && c >= 0x21 && c < 0x7f;
    }
    if (printable) {
        return bytes;
    }
    std::string hex;
    // Two hexadecimal digits and the terminating zero.
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

// Undoes CodeText. Its length tells the two forms of a four-byte code apart: four characters are
// the code itself, eight are hexadecimal digits. "61626320" gives 0x61, 0x62, 0x63, 0x20, which is
// "abc " again.
std::string CodeBytes(const std::string& text) {
    if (text.size() == 4) {
        return text;
    }
    // Takes lower-case digits alone, as "%02x" writes them; an upper-case letter gives -1, and the
    // whole text is then returned unchanged.
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = digit(text[i]);
        int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return text; // written by another program: kept as it is
        }
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

// An attribute's bytes as the Secret Service keeps them: codes as their four characters, the port (a
// UInt32) as its decimal number, texts as they are.
std::string ToText(SecKeychainAttrType tag, const std::string& value) {
    if (tag == kSecAuthenticationTypeItemAttr || tag == kSecProtocolItemAttr) {
        return CodeText(value);
    }
    // The bytes are a UInt32 in the host's byte order: 77 02 00 00 on a little-endian machine is
    // 0x277 and becomes "631". memcpy is used because the string's buffer need not be aligned for
    // a UInt32. A value of another size falls through and is kept as it is.
    if (tag == kSecPortItemAttr && value.size() == sizeof(UInt32)) {
        UInt32 port = 0;
        std::memcpy(&port, value.data(), sizeof port);
        return std::to_string(port);
    }
    return value;
}

std::string FromText(SecKeychainAttrType tag, const char* text) {
    if (tag == kSecAuthenticationTypeItemAttr || tag == kSecProtocolItemAttr) {
        return CodeBytes(text);
    }
    if (tag == kSecPortItemAttr) {
        char* end = nullptr;
        unsigned long n = std::strtoul(text, &end, 10);
        // strtoul must have consumed the whole text, so "631" becomes four bytes while "80x" is
        // returned as text. The empty text needs its own test, since strtoul would read it as 0
        // with nothing left over. The upper limit keeps a larger number from being cut down by the
        // cast.
        if (*text != '\0' && *end == '\0' && n <= 0xffffffffUL) {
            UInt32 port = static_cast<UInt32>(n);
            return std::string(reinterpret_cast<const char*>(&port), sizeof port);
        }
    }
    return text;
}

// The attribute table of a query; false for a tag the class's schema lacks or text that is no UTF-8.
bool Attributes(SecItemClass itemClass, const Query& query, GHashTable** out) {
    // The table owns its keys and values and releases them with g_free, hence the g_strdup and
    // g_strndup copies below. On success the caller must unref it; on failure it is released here
    // and *out is left untouched.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    std::vector<SecKeychainAttrType> tags = TagsOf(itemClass);
    for (const auto& [tag, value] : query) {
        const char* name = std::find(tags.begin(), tags.end(), tag) != tags.end() ? NameOf(tag) : nullptr;
        std::string text = ToText(tag, value);
        // The table holds C strings, so a zero byte inside a value would cut it short and make it
        // match another item's.
        if (name == nullptr || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
            text.find('\0') != std::string::npos) {
            g_hash_table_unref(table);
            return false;
        }
        g_hash_table_insert(table, g_strdup(name), g_strndup(text.data(), text.size()));
    }
    *out = table;
    return true;
}

// Takes over the error and frees it, so callers must not touch it afterwards. A locked collection
// is told apart from other failures, which are reported as errSecNotAvailable.
OSStatus StatusOf(GError* error) {
    if (error == nullptr) {
        return errSecSuccess;
    }
    OSStatus status = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED
                          ? errSecInteractionNotAllowed
                          : errSecNotAvailable;
    g_error_free(error);
    return status;
}

// One mutex serialises the public methods. It is not recursive, so code that already holds it
// calls findLocked, never find.
class SecretService final : public Store {
public:
    OSStatus add(const Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Record> present;
        // The search and the store below happen under one lock, so two threads cannot both find
        // nothing and then add the same item. The search uses the identity alone, so a record that
        // differs only in its other attributes is still a duplicate.
        OSStatus status = findLocked(record.itemClass, IdentityOf(record), &present);
        if (status != errSecSuccess) {
            return status;
        }
        if (!present.empty()) {
            return errSecDuplicateItem;
        }
        GHashTable* attributes = nullptr;
        // An unknown class gets this far because findLocked reports success with no records for
        // it.
        if (Schema(record.itemClass) == nullptr ||
            !Attributes(record.itemClass, record.attributes, &attributes)) {
            return errSecParam;
        }
        // The label is both a searchable attribute and the title the service shows for the item.
        // Attributes has already checked it as UTF-8 without zero bytes, so c_str() below passes
        // it whole.
        auto label = record.attributes.find(kSecLabelItemAttr);
        std::string itemLabel =
            label != record.attributes.end() ? label->second : std::string("keychain item");
        // The length and the binary type let a secret hold zero bytes, which the plain text calls
        // would cut short.
        SecretValue* value =
            secret_value_new(reinterpret_cast<const gchar*>(record.secret.data()),
                             static_cast<gssize>(record.secret.size()), "application/octet-stream");
        GError* error = nullptr;
        secret_password_storev_binary_sync(Schema(record.itemClass), attributes, SECRET_COLLECTION_DEFAULT,
                                           itemLabel.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        return StatusOf(error);
    }

    OSStatus find(SecItemClass itemClass, const Query& query, std::vector<Record>* out) override {
        std::lock_guard<std::mutex> guard(lock_);
        return findLocked(itemClass, query, out);
    }

    OSStatus remove(const Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        GHashTable* attributes = nullptr;
        if (Schema(record.itemClass) == nullptr ||
            !Attributes(record.itemClass, IdentityOf(record), &attributes)) {
            return errSecParam;
        }
        GError* error = nullptr;
        gboolean removed = secret_password_clearv_sync(Schema(record.itemClass), attributes, nullptr, &error);
        g_hash_table_unref(attributes);
        OSStatus status = StatusOf(error);
        // An error takes precedence; a call that fails without one has removed nothing and counts
        // as not found.
        return status != errSecSuccess ? status : removed ? errSecSuccess : errSecItemNotFound;
    }

private:
    // Needs lock_ held. Records are appended to *out, which is not cleared, and those added before
    // a failure stay there.
    OSStatus findLocked(SecItemClass itemClass, const Query& query, std::vector<Record>* out) {
        if (Schema(itemClass) == nullptr) {
            return errSecSuccess; // no items of other classes are kept
        }
        GHashTable* attributes = nullptr;
        if (!Attributes(itemClass, query, &attributes)) {
            return errSecParam;
        }
        GError* error = nullptr;
        // SECRET_SEARCH_ALL asks for more than the first match, SECRET_SEARCH_UNLOCK tries to
        // unlock locked items, and SECRET_SEARCH_LOAD_SECRETS fetches the secrets with the search.
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
        GList* found = secret_password_searchv_sync(Schema(itemClass), attributes, flags, nullptr, &error);
        g_hash_table_unref(attributes);
        OSStatus status = StatusOf(error);
        for (GList* l = found; status == errSecSuccess && l != nullptr; l = l->next) {
            auto* item = static_cast<SecretRetrievable*>(l->data);
            GError* itemError = nullptr;
            SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &itemError);
            status = StatusOf(itemError);
            if (status != errSecSuccess || value == nullptr) {
                break;
            }
            Record r;
            r.itemClass = itemClass;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Copied before the unref, because the bytes belong to the SecretValue.
            r.secret = SecretBytes(bytes, length);
            secret_value_unref(value);
            GHashTable* itemAttributes = secret_retrievable_get_attributes(item);
            for (SecKeychainAttrType tag : TagsOf(itemClass)) {
                auto* text = static_cast<const char*>(g_hash_table_lookup(itemAttributes, NameOf(tag)));
                // An attribute the item lacks is left out of the record rather than stored as
                // empty.
                if (text != nullptr) {
                    r.attributes[tag] = FromText(tag, text);
                }
            }
            g_hash_table_unref(itemAttributes);
            out->push_back(r);
        }
        // Runs after an early break too, so the list and its references are released on failure as
        // well.
        g_list_free_full(found, g_object_unref);
        return status;
    }

    std::mutex lock_;
};

} // namespace

Store& SecretServiceStore() {
    // Never deleted, so the store and its mutex stay usable while other static objects are being
    // destroyed.
    static auto* store = new SecretService();
    return *store;
}

} // namespace qv::sec

/*
 * Builds, applies and inspects the access lists of the program folder and the configuration file.
 * restrict_installation works through restrict_write_access, which replaces an object's list with
 * the one from restricted_acl. warn_about_writers changes nothing: it reads each list back and
 * prints the accounts that other_writers finds with a right in WRITE_RIGHTS. Windows hands out the
 * lists, descriptors and SID texts as local memory, which unique_local_ptr holds.
 */
#include "file_access.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <iterator>

namespace {

// A well-known account's SID, in a buffer of the largest size a SID has.
struct well_known_sid {
    // A failure is kept in `valid`, which has to be looked at before the bytes are used as a SID.
    explicit well_known_sid(WELL_KNOWN_SID_TYPE type)
    {
        DWORD size = sizeof(bytes);
        valid = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
    }
    PSID get() { return bytes; }
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    bool valid;
};

// The rights that change an object or what a folder holds.
constexpr ACCESS_MASK WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL;
// Windows' installer service (NT SERVICE\TrustedInstaller) owns the
// system's folders; it may write what it installs.
constexpr const wchar_t* TRUSTED_INSTALLER =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The entry holds the SID's address, not a copy, so the SID must outlive the SetEntriesInAclW call
// that reads the entry. For a file nothing is inherited further; for a folder both subfolders and
// files receive the grant.
EXPLICIT_ACCESSW grant(PSID sid, ACCESS_MASK rights, bool folder)
{
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

// Gives a name such as BUILTIN\Users for a message, falling back to the SID's text form and then
// to a fixed phrase, so that the caller has something to print in each case.
std::string account_name(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = static_cast<DWORD>(std::size(name));
    DWORD domain_size = static_cast<DWORD>(std::size(domain));
    SID_NAME_USE use;
    // On success domain_size becomes the length without the terminator, so 0 means there is no
    // domain to put before the name.
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        std::wstring full = domain_size > 0 ? std::wstring(domain) + L"\\" + name : name;
        return wstring_to_utf8(full);
    }
    unique_local_ptr<wchar_t> text;
    if (ConvertSidToStringSidW(sid, text.put()))
        return wstring_to_utf8(text.get());
    return "an unknown account";
}

// The installer service is recognised by comparing the text form of its SID; if that text cannot
// be made, the account counts as another writer.
bool is_trusted_writer(PSID sid)
{
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
        return true;
    unique_local_ptr<wchar_t> text;
    return ConvertSidToStringSidW(sid, text.put()) && wcscmp(text.get(), TRUSTED_INSTALLER) == 0;
}

}  // namespace

unique_local_ptr<ACL> restricted_acl(bool folder, DWORD& error)
{
    // These three stay in scope until the list is built, because the entries below point into
    // them.
    well_known_sid system(WinLocalSystemSid);
    well_known_sid administrators(WinBuiltinAdministratorsSid);
    well_known_sid users(WinBuiltinUsersSid);
    unique_local_ptr<ACL> acl;
    if (!system.valid || !administrators.valid || !users.valid) {
        error = GetLastError();
        return acl;
    }
    EXPLICIT_ACCESSW entries[] = {grant(system.get(), GENERIC_ALL, folder),
                                  grant(administrators.get(), GENERIC_ALL, folder),
                                  grant(users.get(), GENERIC_READ | GENERIC_EXECUTE, folder)};
    // With no old list to merge, the result holds just these three grants. The call's own return
    // code goes to `error`, ERROR_SUCCESS included.
    error = SetEntriesInAclW(static_cast<ULONG>(std::size(entries)), entries, nullptr, acl.put());
    return acl;
}

// A null list and an empty one are opposites: the first lets everyone in, the second grants
// nothing and gives an empty result. An account with several matching entries is listed once for
// each.
std::vector<std::string> other_writers(const ACL* dacl)
{
    if (dacl == nullptr)
        return {"Everyone"};
    std::vector<std::string> writers;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // An entry only passed on to what a folder holds does not apply here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        // The cast relies on the type test above, as other kinds of entry may be laid out
        // differently. The SID lies inside the entry itself, starting at SidStart.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & WRITE_RIGHTS) != 0 && !is_trusted_writer(sid))
            writers.push_back(account_name(sid));
    }
    return writers;
}

// Owner and group are left as they are; only the access list is replaced. If the list cannot be
// built, the object is not touched and the same message reports the reason.
int restrict_write_access(const std::string& path, bool folder)
{
    DWORD rc = ERROR_SUCCESS;
    unique_local_ptr<ACL> acl = restricted_acl(folder, rc);
    std::wstring wide = utf8_to_wstring(path);
    // Protected: what the parent folder grants no longer reaches it.
    if (rc == ERROR_SUCCESS)
        rc = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl.get(), nullptr);
    if (rc != ERROR_SUCCESS) {
        print_error("cannot restrict access to [%s]: %s", path.c_str(), system_error_text(rc));
        return FAIL;
    }
    return SUCCEED;
}

int other_writers(const std::string& path, std::vector<std::string>& writers, std::string& error)
{
    // dacl points into the memory that `descriptor` owns, so the list has to be examined before
    // this function returns.
    PACL dacl = nullptr;
    unique_local_ptr<void> descriptor;
    const DWORD rc = GetNamedSecurityInfoW(utf8_to_wstring(path).c_str(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                           nullptr, descriptor.put());
    if (rc != ERROR_SUCCESS) {
        error = system_error_text(rc);
        return FAIL;
    }
    writers = other_writers(dacl);
    return SUCCEED;
}

std::string program_folder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A return of 0 is a failure and MAX_PATH means the path was cut; both give an empty folder
    // instead of a wrong one.
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    // C:\agent\quorin.exe becomes C:\agent. Without a separator the search gives npos, which
    // std::min turns into the size, so nothing is erased.
    folder.erase(std::min(folder.size(), folder.find_last_of(L"\\/")));
    return wstring_to_utf8(folder);
}

// The folder comes first because its list is passed on to what it holds; the configuration file,
// which may lie elsewhere, then gets a list of its own. When the folder fails, the file is left
// alone.
int restrict_installation(const std::string& config_path)
{
    return restrict_write_access(program_folder(), true) == SUCCEED &&
                   restrict_write_access(config_path, false) == SUCCEED
               ? SUCCEED
               : FAIL;
}

void warn_about_writers(const std::string& config_path)
{
    // Kept in a local because the table below holds references to the paths.
    const std::string folder = program_folder();
    const struct {
        const char* what;
        const std::string& path;
    } objects[] = {{"configuration file", config_path}, {"program folder", folder}};
    for (const auto& object : objects) {
        std::vector<std::string> writers;
        std::string error;
        if (other_writers(object.path, writers, error) != SUCCEED) {
            print_error("warning: cannot read who may write the %s [%s]: %s", object.what,
                        object.path.c_str(), error.c_str());
            // An unreadable list for one object does not keep the other from being checked.
            continue;
        }
        for (const std::string& writer : writers) {
            print_error("warning: %s may write the %s [%s]: only administrators and SYSTEM "
                        "should",
                        writer.c_str(), object.what, object.path.c_str());
        }
    }
}

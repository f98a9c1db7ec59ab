// Who may write the program's files, over real access lists (Wine keeps no
// access list on a file, so the lists are built and read in memory here).
#include "quorin_agent/file_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aclapi.h>

#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An access list of the given entries: (well-known account, rights, inherit only).
struct entry {
    WELL_KNOWN_SID_TYPE account;
    ACCESS_MASK rights;
    bool inherit_only = false;
};

std::vector<BYTE> acl_of(std::initializer_list<entry> entries)
{
    std::vector<BYTE> buffer(1024);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    for (const entry& e : entries) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof(sid);
        EXPECT_TRUE(CreateWellKnownSid(e.account, nullptr, sid, &size));
        const DWORD flags = e.inherit_only ? INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE : 0;
        EXPECT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, flags, e.rights, sid));
    }
    return buffer;
}

const ACL* as_acl(const std::vector<BYTE>& buffer)
{
    return reinterpret_cast<const ACL*>(buffer.data());
}

TEST(FileAccess, TheRestrictedListLetsOnlySystemAndAdministratorsWrite)
{
    for (bool folder : {false, true}) {
        DWORD error = 1;
        unique_local_ptr<ACL> acl = restricted_acl(folder, error);
        ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(acl.get(), nullptr);
        EXPECT_THAT(other_writers(acl.get()), IsEmpty());
        EXPECT_EQ(acl.get()->AceCount, 3) << "SYSTEM, administrators, users";
        void* first = nullptr;
        ASSERT_TRUE(GetAce(acl.get(), 0, &first));
        const BYTE inherit = static_cast<ACE_HEADER*>(first)->AceFlags &
                             (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(inherit, folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0);
    }
}

TEST(FileAccess, OtherWritersAreNamed)
{
    EXPECT_THAT(other_writers(nullptr), ElementsAre("Everyone")) << "no list grants everything";
    EXPECT_THAT(other_writers(as_acl(acl_of({{WinLocalSystemSid, GENERIC_ALL},
                                             {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
                                             {WinBuiltinUsersSid, FILE_GENERIC_READ}}))),
                IsEmpty());
    EXPECT_THAT(other_writers(as_acl(acl_of({{WinBuiltinUsersSid, FILE_APPEND_DATA}}))),
                ElementsAre("BUILTIN\\Users"));
    EXPECT_THAT(other_writers(as_acl(acl_of({{WinWorldSid, WRITE_DAC}}))),
                ElementsAre("Everyone"));
    EXPECT_THAT(other_writers(as_acl(acl_of({{WinAuthenticatedUserSid, FILE_DELETE_CHILD}}))),
                ElementsAre("NT AUTHORITY\\Authenticated Users"));
    EXPECT_THAT(other_writers(as_acl(acl_of({{WinBuiltinUsersSid, GENERIC_ALL, true}}))),
                IsEmpty())
        << "an entry only for what a folder holds";
}

}  // namespace

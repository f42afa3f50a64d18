// Lookups in user and group databases read as text.
#include "config/UserDatabase.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Checks name-to-id and id-to-name lookups against passwd and group fixture files, and against
// paths that do not exist. A name without a usable line makes the lookup throw an Exception
// pointer, whose message the tests compare exactly. An id without an entry is no error and comes
// back as its decimal text.
const std::string Fixtures = PYX_CONFIG_FIXTURES;

struct IdCase {
    const char* name;
    int id; // when message is null
    const char* message; // the exception's message, else null
};

int lookUp(const UserDatabase& db, bool user, const char* name)
{
    return user ? db.userId(name) : db.groupId(name);
}

} // namespace

TEST(UserDatabase, IdsByName)
{
    UserDatabase db((Fixtures + "/passwd").c_str(), (Fixtures + "/group").c_str());
    const IdCase users[] = {
        {"root", 0, nullptr},
        {"pyxserve", 1001, nullptr},
        {"pyx", 1002, nullptr}, // not a prefix match of pyxserve
        {"pyxs", 0, "Unknown user: pyxs"},
        {"dup", 2000, nullptr}, // the first line wins
        {"short", 0, "Unknown user: short"},
        {"broken", 0, "invalid integer <12a>"},
        {"", 0, "Unknown user: "},
    };
    const IdCase groups[] = {
        {"root", 0, nullptr},
        {"pyxserve", 1001, nullptr},
        {"cdrom", 24, nullptr},
        {"pyxserv", 0, "Unknown group: pyxserv"},
    };
    // Runs the passwd table first (user is 1), then the group table (user is 0), so both kinds of
    // lookup share one set of checks.
    for (int user = 1; user >= 0; user--) {
        const IdCase* cases = user ? users : groups;
        size_t n = user ? sizeof users / sizeof users[0] : sizeof groups / sizeof groups[0];
        for (size_t i = 0; i < n; i++) {
            const IdCase& c = cases[i];
            SCOPED_TRACE(std::string(user ? "user " : "group ") + c.name);
            // A null message marks a row that must succeed; the continue keeps it away from the
            // throw check below.
            if (!c.message) {
                EXPECT_EQ(c.id, lookUp(db, user, c.name));
                continue;
            }
            try {
                lookUp(db, user, c.name);
                // Reached only when the lookup returned; the failure is non-fatal, so the
                // remaining rows still run.
                ADD_FAILURE() << "no exception";
            } catch (Exception* e) {
                // The exception arrives as a heap pointer, so the catching code has to free it.
                std::unique_ptr<Exception> caught(e);
                EXPECT_STREQ(c.message, e->getMessage().cText());
            }
        }
    }
}

TEST(UserDatabase, NamesById)
{
    UserDatabase db((Fixtures + "/passwd").c_str(), (Fixtures + "/group").c_str());
    EXPECT_STREQ("root", db.userName(0).cText());
    EXPECT_STREQ("pyxserve", db.userName(1001).cText());
    EXPECT_STREQ("dup", db.userName(2000).cText());
    // No fixture line has this id, so the number itself is the name; the group lookup below keeps
    // the sign as well.
    EXPECT_STREQ("4242", db.userName(4242).cText());
    EXPECT_STREQ("cdrom", db.groupName(24).cText());
    EXPECT_STREQ("-5", db.groupName(-5).cText());
}

TEST(UserDatabase, AMissingFileFindsNothing)
{
    UserDatabase db("/nonexistent/passwd", "/nonexistent/group");
    EXPECT_STREQ("0", db.userName(0).cText());
    EXPECT_STREQ("7", db.groupName(7).cText());
    try {
        // The constructor accepted the missing files, so the failure shows up only here, as an
        // ordinary unknown name.
        db.groupId("root");
        ADD_FAILURE() << "no exception";
    } catch (Exception* e) {
        std::unique_ptr<Exception> caught(e);
        EXPECT_STREQ("Unknown group: root", e->getMessage().cText());
    }
}

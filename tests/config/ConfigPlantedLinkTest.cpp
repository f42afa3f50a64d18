// The files start-up writes into the configuration folder (the default configuration,
// greeting and waitForCD files, the administrator password), while it may still run as
// root, in a folder the server user can write: a link planted under such a name must
// be replaced, never followed or written through, whatever it points at.
#include "config/Config.h"

#include "ConfigSandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Plant { SymlinkToFile, DanglingSymlink, HardLink };

// Plants name in etc/ as kind, aimed at the file "outside/victim" of the sandbox
// (present and empty, 0640, except for the dangling link, where it does not exist).
void plant(ConfigSandbox& box, const std::string& name, Plant kind)
{
    mkdir(box.path("outside").c_str(), 0755);
    std::string victim = box.path("outside/victim");
    if (kind != DanglingSymlink) {
        box.write("outside/victim", "");
        chmod(victim.c_str(), 0640);
    }
    std::string at = box.path("etc/" + name);
    int status =
        kind == HardLink ? link(victim.c_str(), at.c_str()) : symlink(victim.c_str(), at.c_str());
    ASSERT_EQ(0, status) << name;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

} // namespace

TEST(ConfigPlantedLink, StartUpReplacesALinkInsteadOfWritingThroughIt)
{
    struct {
        const char* name;
        const char* beginning; // of what the server writes there
    } files[] = {{"config", "# "}, {"greeting", "Welcome to Pyxserver."},
        {"waitForCD", "The CD-writer No. $writerNo"}, {"password", "$6$"}};
    struct {
        Plant kind;
        const char* label;
    } plants[] = {{SymlinkToFile, "link to a file"}, {DanglingSymlink, "dangling link"},
        {HardLink, "hard link"}};
    for (const auto& f : files) {
        for (const auto& p : plants) {
            SCOPED_TRACE(std::string(f.name) + ", " + p.label);
            ConfigSandbox box;
            if (std::string(f.name) != "config")
                box.write("etc/config", "portNo=4000\n");
            plant(box, f.name, p.kind);
            box.load();

            // The victim is as it was: absent, or empty with its mode and its one name.
            struct stat st;
            std::string victim = box.path("outside/victim");
            if (p.kind == DanglingSymlink) {
                EXPECT_NE(0, lstat(victim.c_str(), &st));
            } else {
                ASSERT_EQ(0, lstat(victim.c_str(), &st));
                EXPECT_EQ(0, st.st_size);
                EXPECT_EQ(0640u, st.st_mode & 07777);
                EXPECT_EQ(1u, st.st_nlink);
            }
            EXPECT_EQ(p.kind == DanglingSymlink ? std::set<std::string>{}
                                                : std::set<std::string>{"victim"},
                namesIn(box.path("outside")));

            // In its place a regular file of the server, and no new file left beside it.
            ASSERT_EQ(0, lstat(box.path(std::string("etc/") + f.name).c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(1u, st.st_nlink);
            EXPECT_EQ(0u, box.read(std::string("etc/") + f.name).rfind(f.beginning, 0));
            EXPECT_EQ((std::set<std::string>{"config", "greeting", "password", "waitForCD"}),
                namesIn(box.path("etc")));
        }
    }
}

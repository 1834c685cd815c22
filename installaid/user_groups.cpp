// "[User Group]", "[User Group LOCAL]" and "[User Group GLOBAL]" as local groups and
// accounts: getent, groupadd, useradd, usermod and chpasswd. No domain controller is reached
// from here, so every group is local; the logon rights have no form here and count as held.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "installaid/commands.h"
#include "installaid/installer_settings.h"
#include "installaid/script_reader.h"
#include "installaid/sections.h"

namespace vq::installaid {

namespace {

// Exit codes: getent's "no such key", useradd's and groupadd's "name in use".
constexpr int GETENT_NOT_FOUND = 2;
constexpr int NAME_IN_USE = 9;

int run(const std::vector<std::string>& argv, std::string_view input = {})
{
    int error = 0;
    const int code = command_runner().Run(argv, input, &error);
    if (code < 0)
        std::fprintf(stderr, "installaid: cannot run %s: %s\n", argv[0].c_str(), std::strerror(error));
    return code;
}

class UserGroupProcessor final : public SectionProcessor {
public:
    explicit UserGroupProcessor(const char* script) : SectionProcessor(script ? script : "", {}) {}

    // 1 when every section present was done, 0 when one failed or the script was unreadable.
    int Run()
    {
        int result = 1;
        for (const char* section : {"[User Group]", "[User Group LOCAL]", "[User Group GLOBAL]"}) {
            sections_.assign(1, section);
            const Search search = FindSection();
            if (search == Search::Unreadable)
                return 0;
            if (search == Search::NotFound)
                continue;
            group_.clear();
            if (!RunSection())
                result = 0;
            reader_.Rewind();
        }
        return result;
    }

    bool ProcessLine() override { return false; }

private:
    bool RunSection()
    {
        try {
            for (;;) {
                const TokenKind kind = NextToken();
                if (kind == TOKEN_END_OF_LINE)
                    continue;
                if (kind == TOKEN_HEADER || kind == TOKEN_END_OF_FILE)
                    return true;
                lineError_ = false;
                bool done = false;
                if (kind == TOKEN_WORD && strcasecmp(text_.c_str(), "Group") == 0)
                    done = GroupLine();
                else if (kind == TOKEN_WORD && strcasecmp(text_.c_str(), "User") == 0)
                    done = UserLine();
                else
                    std::fprintf(stderr, "installaid: %s: a line begins with neither Group nor User\n",
                                 sections_[0].c_str());
                if (!done || lineError_)
                    return false;
            }
        } catch (const ScriptError& e) {
            std::fprintf(stderr, "installaid: %s\n", e.what());
            return false;
        }
    }

    bool GroupLine()
    {
        if (NextToken() != TOKEN_EQUALS)
            return false;
        std::string name, comment, unused;
        if (ReadFields("%s%s%s", {&name, &comment, &unused}) < 1 || lineError_)
            return false;
        if (strcasecmp(name.c_str(), "Administrators") == 0)
            name = administrators_group();
        group_ = name;
        SkipLine();
        // Only a group known to be missing is made; any other answer counts as there.
        if (run({"getent", "group", "--", name}) != GETENT_NOT_FOUND)
            return true;
        const int code = run({"groupadd", "--", name});
        if (code == 0 || code == NAME_IN_USE)
            return true;
        std::fprintf(stderr, "installaid: cannot create group %s (%d)\n", name.c_str(), code);
        return false;
    }

    bool UserLine()
    {
        if (NextToken() != TOKEN_EQUALS)
            return false;
        std::string name, comment, password, home, logonScript;
        const int fields = ReadFields("%s%s%s%s%s", {&name, &comment, &password, &home, &logonScript});
        const bool ok = fields >= 1 && !lineError_ && AddUser(name, comment, password, home);
        password.assign(password.size(), '\0');
        return ok;
    }

    bool AddUser(const std::string& name, const std::string& comment, const std::string& password,
                 const std::string& home)
    {
        // chpasswd reads "name:password" lines: a line break in the password would start another.
        if (password.find_first_of("\r\n") != std::string::npos) {
            std::fprintf(stderr, "installaid: the password of %s holds a line break\n", name.c_str());
            return false;
        }
        std::vector<std::string> argv = {"useradd"};
        if (!comment.empty())
            argv.insert(argv.end(), {"-c", comment});
        if (!home.empty())
            argv.insert(argv.end(), {"-d", home});
        argv.insert(argv.end(), {"--", name});
        const int code = run(argv);
        if (code != 0 && code != NAME_IN_USE) {
            std::fprintf(stderr, "installaid: cannot create account %s (%d)\n", name.c_str(), code);
            return false;
        }
        // A new account gets its password on standard input; without one it stays locked. An
        // existing account keeps the password it has.
        if (code == 0 && !password.empty()) {
            std::string input = name + ":" + password + "\n";
            const int set = run({"chpasswd"}, input);
            input.assign(input.size(), '\0');
            if (set != 0) {
                std::fprintf(stderr, "installaid: cannot set the password of %s (%d)\n", name.c_str(), set);
                return false;
            }
        }
        if (!group_.empty()) {
            const int joined = run({"usermod", "-aG", group_, "--", name});
            if (joined != 0) {
                std::fprintf(stderr, "installaid: cannot put %s into %s (%d)\n", name.c_str(), group_.c_str(),
                             joined);
                return false;
            }
        }
        return true;
    }

    std::string group_;
};

}  // namespace

int add_remove_user_groups(const char* script, int mode)
{
    if (mode == 0) {
        errno = ENOSYS;
        return 0;
    }
    UserGroupProcessor processor(script);
    return processor.Run();
}

}  // namespace vq::installaid

#include "platform/tests/power_cut.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace vq::platform::test {

namespace fs = std::filesystem;

namespace {

struct Entry {
    bool added = false;  // made (else removed)
    fs::path path;
    std::string kept;    // the file it replaced or removed, "-" for none
    size_t at = 0;       // its line
    bool renamed = false;  // a rename's source: the next entry is its target
    bool durable = false;
};

// Puts the kept file back at `path`: linked where it can be, else copied.
void PutBack(const std::string& kept, const fs::path& path)
{
    std::error_code ec;
    fs::create_hard_link(kept, path, ec);
    if (ec)
        fs::copy_file(kept, path, ec);
}

}  // namespace

std::vector<std::string> undo_unflushed(const fs::path& journal)
{
    std::vector<Entry> entries;
    std::map<fs::path, size_t> lastFlush;  // a folder's last flush, by line
    std::vector<std::pair<std::pair<unsigned long, unsigned long>, size_t>> made;
    std::map<std::pair<unsigned long, unsigned long>, size_t> lastSync;
    std::ifstream in(journal / "journal");
    size_t at = 0;
    for (std::string line; std::getline(in, line); ++at) {
        std::istringstream fields(line);
        std::string what, first, second;
        std::getline(fields, what, '\t');
        std::getline(fields, first, '\t');
        std::getline(fields, second, '\t');
        if (what == "add" || what == "del" || what == "out") {
            entries.push_back({what == "add", first, second, at, what == "out"});
        } else if (what == "flush") {
            lastFlush[fs::path(first)] = at + 1;
        } else if (what == "new" || what == "sync") {
            const std::pair<unsigned long, unsigned long> file{std::stoul(first), std::stoul(second)};
            if (what == "new")
                made.emplace_back(file, at);
            else
                lastSync[file] = at + 1;
        }
    }
    auto flushedAfter = [&](const fs::path& folder, size_t line) {
        const auto found = lastFlush.find(folder);
        return found != lastFlush.end() && found->second > line;
    };
    // A rename outlasts the cut once either of its folders was flushed after it.
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        entry.durable = flushedAfter(entry.path.parent_path(), entry.at);
        if (entry.renamed && i + 1 < entries.size()) {
            Entry& target = entries[i + 1];
            target.durable = flushedAfter(target.path.parent_path(), target.at);
            entry.durable = target.durable = entry.durable || target.durable;
            ++i;
        }
    }
    std::vector<std::string> undone;
    std::set<fs::path> folders;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const fs::path folder = entry->path.parent_path();
        folders.insert(folder);
        if (entry->durable)
            continue;
        std::error_code ec;
        if (entry->added) {
            fs::remove(entry->path, ec);
            if (entry->kept != "-")
                PutBack(entry->kept, entry->path);
            undone.push_back((entry->kept != "-" ? "back: " : "gone: ") + entry->path.string());
        } else if (entry->kept != "-") {
            fs::remove(entry->path, ec);
            PutBack(entry->kept, entry->path);
            undone.push_back("back: " + entry->path.string());
        }
    }
    std::set<std::pair<unsigned long, unsigned long>> lost;
    for (const auto& [file, line] : made) {
        const auto synced = lastSync.find(file);
        if (synced == lastSync.end() || synced->second <= line)
            lost.insert(file);
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(folder, ec)) {
            struct stat status {};
            if (::lstat(item.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                !lost.contains({static_cast<unsigned long>(status.st_dev), static_cast<unsigned long>(status.st_ino)}))
                continue;
            if (status.st_size > 0) {
                fs::resize_file(item.path(), 0, ec);
                undone.push_back("emptied: " + item.path().string());
            }
        }
    }
    std::error_code ec;
    // Files of another file system are kept in a folder of their own there.
    for (const Entry& entry : entries)
        if (entry.kept != "-")
            fs::remove(entry.kept, ec);
    fs::remove_all(journal, ec);
    fs::create_directories(journal, ec);
    return undone;
}

}  // namespace vq::platform::test

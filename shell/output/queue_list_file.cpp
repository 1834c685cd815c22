/*
 * Converts queue entries to list file lines and back, so the writer and the parser must keep the
 * same field order and number bases. Blanking makes a written file name differ from the real one;
 * the restoring step works on records already listed and compares them with a scan of the files.
 * Parsing reports no errors: damaged fields become empty texts or zeros.
 */
#include "shell/output/queue_list_file.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vq::shell {
namespace {

bool breaks_field(char c)
{
    return c == '\t' || c == '\r' || c == '\n';
}

// Shared by the writer and list_text, so the name that the restoring step looks for is blanked
// exactly as the written one was.
void append_text(std::string& out, const std::string& text)
{
    for (char c : text)
        out.push_back(breaks_field(c) ? ' ' : c);
}

// A text as a list line keeps it.
std::string list_text(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    append_text(out, text);
    return out;
}

bool ends_field(char c)
{
    return c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

// TAB is absent here: a line starting with a TAB is a line whose first field is empty, not a gap
// between lines.
bool ends_line(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

// Numbers as the C library reads them; whatever is unreadable reads as 0.
long read_long(const std::string& field, int base)
{
    return std::strtol(field.c_str(), nullptr, base);
}

unsigned long read_ulong(const std::string& field, int base)
{
    return std::strtoul(field.c_str(), nullptr, base);
}

}  // namespace

void AppendQueueListLine(std::string& out, const QueueListLine& line)
{
    char number[96];
    append_text(out, line.fileName);
    std::snprintf(number, sizeof number, "\t%ld\t%08X\t", line.time, line.pageId);
    out += number;
    append_text(out, line.device);
    out.push_back('\t');
    append_text(out, line.setup);
    std::snprintf(number, sizeof number, "\t%d\t%d\t%x\t", line.copiesDone, line.copies,
                  static_cast<unsigned>(line.flags));
    out += number;
    append_text(out, line.name);
    out += "\r\n";
}

void RestoreListedFileNames(CPageRecordArray& listed, const CPageRecordArray& scanned)
{
    for (int s = 0; s < scanned.GetCount(); ++s) {
        const std::string& real = scanned.GetAt(s)->FileName;
        if (std::none_of(real.begin(), real.end(), breaks_field))
            continue;
        const std::string written = list_text(real);
        // A file that truly has the blanked name keeps its own line.
        if (scanned.Contains(written))
            continue;
        for (int l = 0; l < listed.GetCount(); ++l) {
            PageRecord* line = listed.GetAt(l);
            // Only the first match is renamed. With files "a\tb" and "a\nb", both listed as "a b",
            // the first takes one line, which then no longer matches, and the second takes the
            // next.
            if (::strcasecmp(line->FileName.c_str(), written.c_str()) == 0) {
                line->FileName = real;
                break;
            }
        }
    }
}

void ParseQueueList(std::string_view text, CPageRecordArray& records, std::time_t now)
{
    size_t at = 0;
    const size_t size = text.size();
    std::string fields[9];
    while (at < size) {
        if (ends_line(text[at])) {
            ++at;
            continue;
        }
        // Each field is assigned anew for every line, so nothing carries over from the line
        // before. On "x\t5\r\n" the scan stops at the CR after "5", and the other seven fields
        // come out empty.
        for (std::string& field : fields) {
            const size_t start = at;
            while (at < size && !ends_field(text[at]))
                ++at;
            field.assign(text.substr(start, at - start));
            if (at < size && text[at] == '\t')
                ++at;
        }
        while (at < size && !ends_line(text[at]))
            ++at;
        if (fields[0].empty())
            continue;
        const int32_t time = fields[1].empty() ? static_cast<int32_t>(now)
                                               : static_cast<int32_t>(read_long(fields[1], 10));
        // Flags go through the unsigned reader because they are written as unsigned hex: -1 is
        // written as ffffffff and the cast brings it back to -1.
        records.AddListed(fields[0], time, static_cast<uint32_t>(read_ulong(fields[2], 16)), fields[3], fields[4],
                          static_cast<int32_t>(read_long(fields[5], 10)),
                          static_cast<int32_t>(read_long(fields[6], 10)),
                          static_cast<int32_t>(read_ulong(fields[7], 16)), fields[8]);
    }
}

}  // namespace vq::shell

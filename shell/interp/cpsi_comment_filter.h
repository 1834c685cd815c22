// The comment filter: takes the document structuring comments the PostScript side asked
// for out of the job stream and replaces each by "(<comment>) qzxcomment", so that the
// comments the interpreter skips still reach the PostScript side. Everything else passes
// unchanged, in as few writes as possible.
#pragma once

#include <string>
#include <vector>

#include "shell/interp/cpsi_filter.h"

namespace vq::shell {

class CPSICommentFilter : public CPSIFilter {
public:
    // The longest comment collected; the rest of a longer line flows on as data.
    static constexpr size_t kMaxComment = 30721;

    CPSICommentFilter(CPSIFilter* next, FilterLogProc log);

    // Scanner at the start of a line, no binary section, no comment, no names.
    int Reset() override;
    // filtercomment: a boolean (enable, then Reset) or << /Enable bool /Names [...] >>.
    int Execute(const PSValue* call, char* reply, uint32_t& replyLength) override;
    int Write(const char* data, uint32_t length) override;

    bool IsEnabled() const { return m_bEnable; }
    const std::vector<std::string>& GetNames() const { return m_names; }

    // The PostScript string body of a text: "(", ")" and "\" escaped with a backslash.
    static void AppendEscaped(std::string& out, const char* text, size_t length);

private:
    static constexpr size_t kNoRun = static_cast<size_t>(-1);

    // Converts the collected comment (text up to the mark, line ends after it) and
    // writes it on; empties the comment buffer.
    void Flush(int& result);
    // Passes the collected text on unchanged; empties the comment buffer.
    void PassCollected(int& result);
    // Flushes a pending converted comment and starts a new one with the prefix.
    void StartComment(int& result, const char* prefix);
    // One byte of a comment line; at its end the comment is matched and either kept
    // for conversion or passed on, and `run` starts at `at`.
    void Collect(char c, size_t at, size_t& run, int& result);
    bool Matches();
    void Forward(int& result, const char* data, size_t length);
    void ScanBlock(const char* data, uint32_t length, int& result);

    std::vector<std::string> m_names;
    bool m_bEnable = false;
    bool m_bMatchAll = false;
    bool m_bInBinary = false;
    int m_nState = 1;
    std::string m_output;
    std::string m_comment;
    size_t m_nMark = 0;
    bool m_bContinued = false;  // the comment goes on from a converted line before it
};

}  // namespace vq::shell

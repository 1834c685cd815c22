// The EPS and DCS copy of the converted pages, and the edits every converted page gets on
// its way (bounding box, process colours, the set-up insert, the image comments).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "shell/interp/colorants.h"
#include "shell/interp/cpsi_pdf_filter.h"
#include "shell/interp/interp_host.h"

namespace vq::shell {

namespace {

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const char* Find(const char* from, const char* end, std::string_view text)
{
    const auto it = std::search(from, end, text.begin(), text.end());
    return it == end ? nullptr : it;
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The first line end at or after p, or end.
const char* LineEnd(const char* p, const char* end)
{
    while (p < end && !IsLineEnd(*p))
        ++p;
    return p;
}

// Takes a whole run of line ends, so CR LF counts as one and empty lines that follow go with it.
const char* SkipLineEnds(const char* p, const char* end)
{
    while (p < end && IsLineEnd(*p))
        ++p;
    return p;
}

}  // namespace

void DosEpsHeader::Serialize(uint8_t out[kSize]) const
{
    out[0] = 0xC5, out[1] = 0xD0, out[2] = 0xD3, out[3] = 0xC6;
    Put32(out + 4, psOffset);
    Put32(out + 8, psLength);
    Put32(out + 12, metafileOffset);
    Put32(out + 16, metafileLength);
    Put32(out + 20, tiffOffset);
    Put32(out + 24, tiffLength);
    out[28] = static_cast<uint8_t>(checksum);
    out[29] = static_cast<uint8_t>(checksum >> 8);
    out[30] = out[31] = 0;
}

// The format must take three strings in this order: the kind, the file's name and the error's
// text.
void CPSIPdfFilter::LogEpsError(const char* format, int error)
{
    if (m_pLog)
        m_pLog(format, EpsKind(), m_strEpsName.c_str(), std::strerror(error));
}

bool CPSIPdfFilter::OpenEpsFile(const std::string& name, std::string& error)
{
    // m_epsLock has to be recursive: CloseEpsFile and WriteEps, called below, take it again.
    std::lock_guard lock(m_epsLock);
    if (m_epsFd >= 0)
        CloseEpsFile();
    m_nEpsError = 0;
    m_nEpsBytes = 0;
    m_bDcsHeaderWritten = false;
    m_strDcsHeader.clear();
    m_header = DosEpsHeader();
    const std::filesystem::path path = Confined(name, kEpsFolder, error);
    if (path.empty()) {
        if (m_pLog)
            m_pLog("%s file name refused: %s\n", EpsKind(), error.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A symbolic link as the last part of the path makes the open fail. A folder that could not be
    // made shows up here too, as ec is not looked at.
    m_epsFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_epsFd < 0) {
        m_nEpsError = errno;
        m_strEpsName = path.string();
        error = std::strerror(m_nEpsError);
        LogEpsError("Error creating %s file %s - %s\n", m_nEpsError);
        return false;
    }
    m_strEpsName = path.string();
    // Holds the header's place until CloseEpsFile writes the final values over it. These bytes
    // count in m_nEpsBytes, which therefore gives offsets from the file's start.
    uint8_t header[DosEpsHeader::kSize];
    m_header.Serialize(header);
    return WriteEps(header, sizeof header);
}

bool CPSIPdfFilter::WriteEps(const void* bytes, uint32_t count)
{
    std::lock_guard lock(m_epsLock);
    if (m_epsFd < 0)
        return true;
    // Summed in 64 bits: in 32 bits 4294967000 + 1000 would wrap to 704 and could pass the test. A
    // block over the limit is not written even in part.
    if (m_nEpsBytes + static_cast<uint64_t>(count) > m_nEpsLimit) {
        // The header's offsets and lengths are 32-bit: a larger file cannot be described.
        m_nEpsError = EFBIG;
    } else {
        const char* p = static_cast<const char*>(bytes);
        uint32_t left = count;
        while (left > 0) {
            const ssize_t n = ::write(m_epsFd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so it is reported as a full disk rather
                // than tried again without end.
                m_nEpsError = n < 0 ? errno : ENOSPC;
                break;
            }
            p += n;
            left -= static_cast<uint32_t>(n);
            m_nEpsBytes += static_cast<uint32_t>(n);
        }
        if (left == 0)
            m_nEpsError = 0;
    }
    if (m_nEpsError != 0) {
        LogEpsError("Error writing %s file %s - %s \n", m_nEpsError);
        Abort();
        return false;
    }
    return true;
}

std::pair<int, int> CPSIPdfFilter::BoxSize() const
{
    std::lock_guard lock(m_lock);
    // A scaled size is rounded and an unscaled one cut: 612.7 gives 613 with a scale of 1, but 612
    // with no scale set.
    if (m_bScaleSet)
        return {static_cast<int>(m_fPageWidth * m_fScaleX + 0.5f), static_cast<int>(m_fPageHeight * m_fScaleY + 0.5f)};
    return {static_cast<int>(m_fPageWidth), static_cast<int>(m_fPageHeight)};
}

// Builds the whole text on each call. The first call appends it and must come right after
// OpenEpsFile, because the later one, made by CloseEpsFile with the plates' values of that time,
// writes just behind the binary header. Both texts must therefore have the same length.
bool CPSIPdfFilter::WriteDcsHeader()
{
    std::lock_guard lock(m_epsLock);
    const std::string title = std::filesystem::path(m_strEpsName).filename().string();
    char date[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%m/%d/%y %I:%M %p", &local);
    std::string when = date;
    // The date and its space take positions 0 to 8, so position 9 is the hour's first digit: 04:05
    // PM becomes 4:05 PM.
    if (when.size() > 9 && when[9] == '0')
        when.erase(9, 1);  // the hour without its leading zero
    // Takes m_lock while m_epsLock is held; code that takes the two in the other order could
    // deadlock.
    const auto [w, h] = BoxSize();
    std::string text = FormatText(
        "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%Creator: PDF2EPS - Veltrane Quenbry Inc.\n%%%%Title: %s\n%%%%CreationDate: "
        "%s\n%%%%DocumentData: Binary\n%%%%LanguageLevel: %d\n%%%%BoundingBox: 0 0 %d %d\n",
        title.c_str(), when.c_str(), GetPSLevel(), w, h);
    text += "%%DocumentProcessColors:";
    for (const PlateInfo& p : m_plates)
        if (!p.custom)
            text += " " + p.name;
    if (m_nCustomPlates > 0) {
        text += "\n%%DocumentCustomColors:";
        for (const PlateInfo& p : m_plates)
            if (p.custom)
                text += " (" + p.name + ")";
    }
    text += "\n";
    if (m_nCustomPlates > 0)
        for (const PlateInfo& p : m_plates)
            if (p.custom) {
                const ColorantValue c = ColorantValue::FromName(p.name);
                text += FormatText("%%%%CMYKCustomColor: %.3f %.3f %.3f %.3f (%s)\n", c.c, c.m, c.y, c.k, p.name.c_str());
            }
    // Padding to 16 columns keeps a line's length when the numbers change between the first text
    // and the rewrite: 0 and 1234567 take the same room.
    for (const PlateInfo& p : m_plates)
        text += FormatText("%%%%PlateFile: (%s) EPS #%-16d %-16d\n", p.name.c_str(), p.start, p.length);
    text += "%%EndComments\n";
    text += FormatText("/IN (%s) def\n/IW %d def\n/IH %d def\n", EscapedText(title, 300).c_str(), w, h);
    // The page shows a crossed box with the file's name over it. The font starts at 120 and
    // shrinks by 5 until the name is no wider than IW - 72: with IW at 612, eight Courier
    // characters take 576, then 552, and fit at size 110 with 528.
    text +=
        "/FS 120 def\n2 setlinewidth\n0 0 moveto\n0 IH rlineto\nIW 0 rlineto\n0 -1 IH mul rlineto\nclosepath\nclip\n"
        "stroke\n1 setlinewidth\n0 0 moveto\nIW IH rlineto\n0 IH moveto\nIW 0 lineto\nstroke\n36 72 translate\n0 0 "
        "moveto\n{/Courier findfont\nFS scalefont setfont\nIN stringwidth pop IW 72 sub gt\n{/FS FS 5 sub def}\n{0 0 "
        "moveto IN show exit}\nifelse\n} loop\nshowpage\n";
    text += "\n%%Trailer\n" + std::string(30, ' ') + "\n";

    if (!m_bDcsHeaderWritten) {
        m_bDcsHeaderWritten = true;
        m_strDcsHeader = text;
        m_header.psLength = static_cast<uint32_t>(text.size());
        return WriteEps(text.data(), static_cast<uint32_t>(text.size()));
    }
    // The rewrite goes over the first text in place: the trailer's blank line gives up its
    // spaces to a text that grew, or takes more for one that shrank.
    const size_t room = m_strDcsHeader.size();
    // Removes as many spaces as the text grew, just before the final newline: with a room of 1000
    // and a text of 1004, positions 999 to 1002 go and the newline at 1003 stays.
    if (text.size() > room && text.size() - room <= 30)
        text.erase(text.size() - 1 - (text.size() - room), text.size() - room);
    if (text.size() > room) {
        if (m_pLog)
            m_pLog("Error writing %s file %s - %s \n", EpsKind(), m_strEpsName.c_str(),
                   "the DCS header no longer fits its place");
        m_nEpsError = EOVERFLOW;
        return false;
    }
    // Fills up to the first text's length, so that nothing of the old text remains behind the new
    // one and m_header.psLength still holds.
    text.insert(text.size() - 1, room - text.size(), ' ');
    if (::pwrite(m_epsFd, text.data(), text.size(), DosEpsHeader::kSize) != static_cast<ssize_t>(text.size())) {
        m_nEpsError = errno ? errno : EIO;
        LogEpsError("Error writing %s file %s - %s \n", m_nEpsError);
        return false;
    }
    return true;
}

bool CPSIPdfFilter::CloseEpsFile()
{
    std::lock_guard lock(m_epsLock);
    if (m_epsFd < 0)
        return true;
    // An earlier write error is kept in failed, since m_nEpsError now collects the errors of the
    // closing steps.
    bool failed = m_nEpsError != 0;
    m_nEpsError = 0;
    if (::ftruncate(m_epsFd, m_nEpsBytes) != 0)
        m_nEpsError = errno;
    m_header.tiffOffset = m_nEpsBytes;
    if (m_nEpsFileType == 2) {
        // Without a first text there is nothing to write over, and the call would append one at
        // the file's end.
        if (m_bDcsHeaderWritten && !WriteDcsHeader())
            failed = true;
    } else {
        m_header.psLength = m_nEpsBytes - DosEpsHeader::kSize;
    }
    uint8_t header[DosEpsHeader::kSize];
    m_header.Serialize(header);
    if (::pwrite(m_epsFd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) && !m_nEpsError)
        m_nEpsError = errno ? errno : EIO;
    ::close(m_epsFd);
    m_epsFd = -1;
    if (failed) {
        // A file whose header or contents could not be made whole is not left behind.
        ::unlink(m_strEpsName.c_str());
        if (m_pLog)
            m_pLog("%s file %s removed: it could not be completed\n", EpsKind(), m_strEpsName.c_str());
        // The result is read from m_nEpsError, so a failure from before it was cleared has to set
        // it again.
        if (!m_nEpsError)
            m_nEpsError = EIO;
    }
    return m_nEpsError == 0;
}

void CPSIPdfFilter::SetStreamState(PdfStreamState state)
{
    std::lock_guard lock(m_epsLock);
    m_state = state;
    // Both marks tell where the former state stopped in its last block and mean nothing to the new
    // one.
    m_bSetupEndPending = false;
    m_bEatLineEnds = false;
}

void CPSIPdfFilter::Emit(const char* data, size_t length)
{
    if (length == 0)
        return;
    // The file and the chain get the same edited bytes. The result is not needed here, as a failed
    // write has already called Abort.
    WriteEps(data, static_cast<uint32_t>(length));
    Send(data, length);
}

// The state outlasts the call and goes on with the next block. From EpsPageStart a page passes
// through the bounding box, the set-up's end with its insert, the dropped lines and then the
// stripping of image comments, while Pass sends everything on as it came. Inside the loop p marks
// the start of what is neither emitted nor dropped yet.
void CPSIPdfFilter::OnConvertedData(const char* data, uint32_t length)
{
    if (!m_pNext || IsAborted() || !data || length == 0)
        return;
    m_nBytesConverted += length;
    if (CRipStatusLink* status = GetRipStatusThread())
        status->InputProgress(m_nBytesConverted, m_nProgressTotal);
    const char* p = data;
    const char* const end = data + length;
    while (p < end) {
        if (m_bEatLineEnds) {
            // The rest of a dropped line's end, cut off by the block before.
            p = SkipLineEnds(p, end);
            m_bEatLineEnds = p == end;
            continue;
        }
        switch (m_state) {
        case PdfStreamState::EpsPageStart: {
            static constexpr std::string_view kBox = "%%BoundingBox:";
            const char* box = Find(p, end, kBox);
            if (!box) {
                Emit(p, static_cast<size_t>(end - p));
                return;
            }
            Emit(p, static_cast<size_t>(box + kBox.size() - p));
            m_state = PdfStreamState::SeekSetupEnd;
            p = LineEnd(box + kBox.size(), end);
            const auto [w, h] = BoxSize();
            EmitText(FormatText(" 0 0 %d %d\n", w, h));
            static constexpr std::string_view kColors = "%%DocumentProcessColors:";
            const char* colors = Find(p, end, kColors);
            if (colors && m_nEpsFileType != 2) {
                Emit(p, static_cast<size_t>(colors + kColors.size() - p));
                p = LineEnd(colors + kColors.size(), end);
                EmitText("Cyan Magenta Yellow Black\r\n");
            }
            break;
        }
        case PdfStreamState::SeekSetupEnd: {
            static constexpr std::string_view kEnd = "%%EndSetup";
            const char* after = nullptr;
            if (m_bSetupEndPending) {
                // The set-up's end came last in the block before: its line end follows.
                after = SkipLineEnds(p, end);
            } else {
                const char* found = Find(p, end, kEnd);
                if (!found) {
                    Emit(p, static_cast<size_t>(end - p));
                    return;
                }
                after = SkipLineEnds(found + kEnd.size(), end);
            }
            Emit(p, static_cast<size_t>(after - p));
            p = after;
            // The insert goes after the line end, which may still be to come.
            m_bSetupEndPending = p == end;
            if (m_bSetupEndPending)
                return;
            EmitText("PDFVars begin PDF begin PDFVars/InitAll get exec\r\n");
            std::string setup;
            // When BuildPageSetup returns nonzero nothing of its text is inserted, but the two
            // lines after the set-up are dropped all the same.
            if (BuildPageSetup(setup) == 0)
                EmitText(setup);
            m_nLinesToDrop = 2;
            m_state = PdfStreamState::DropLines;
            break;
        }
        case PdfStreamState::DropLines:
            while (p < end && m_nLinesToDrop > 0) {
                const char* e = LineEnd(p, end);
                // A line cut off by the block's end is not counted yet: with two to drop, a block
                // of abc, CR LF, de leaves one, and the next block's first line end completes it.
                if (e == end) {
                    p = end;
                    break;
                }
                p = SkipLineEnds(e, end);
                m_bEatLineEnds = p == end;
                --m_nLinesToDrop;
            }
            if (m_nLinesToDrop == 0)
                m_state = PdfStreamState::Strip;
            break;
        case PdfStreamState::Strip: {
            const char* image = Find(p, end, "%ALDImage");
            const char* object = Find(p, end, "%ALDObjec");
            // The nearer of the two comments is taken first, so what lies between them is still
            // emitted.
            const char* found = image && object ? std::min(image, object) : (image ? image : object);
            if (!found) {
                Emit(p, static_cast<size_t>(end - p));
                return;
            }
            Emit(p, static_cast<size_t>(found - p));
            const char* e = LineEnd(found, end);
            if (e == end) {
                // The rest of this comment comes with the next block; DropLines removes it and
                // then goes back to Strip.
                m_nLinesToDrop = 1;
                m_state = PdfStreamState::DropLines;
                return;
            }
            p = SkipLineEnds(e, end);
            m_bEatLineEnds = p == end;
            break;
        }
        case PdfStreamState::Pass:
            Emit(p, static_cast<size_t>(end - p));
            return;
        }
    }
}

}  // namespace vq::shell

/*
 * Drives a PDF-to-PostScript filter against a fake PDF library whose control block sets the pages
 * and results and records which pages were converted. A job starts when the path of the PDF file
 * is written to the filter. Options and answers come in as parsed PostScript dictionaries, and the
 * output is read from a sink while messages collect in a log that each test takes and thereby
 * empties. The stream tests skip the library and push blocks straight into the filter after
 * setting its page state by hand. The last test uses Ghostscript, where it is installed, to make
 * real pages and render the finished plates.
 */
#include "shell/interp/cpsi_pdf_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/tests/peer_tool.h"
#include "shell/interp/interp_host.h"
#include "shell/interp/pdf_to_ps_options.h"
#include "shell/interp/tests/fake_cpsi_fixture.h"
#include "shell/interp/tests/filter_log.h"
#include "shell/interp/tests/recording_filter.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a caller that then takes a substring
// from offset 32 fails by exception. Binary mode keeps the offsets equal to those on disk.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the number from its highest byte down, so the bytes 20 00 00 00 (hex) give 32. The cast
// to uint8_t keeps a byte above 7F from being sign-extended over the others. The caller must make
// sure that four bytes exist at the offset, as the index is unchecked.
uint32_t Le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Searches again one character after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A converted page as the library hands it over: a bounding box, a process colour list,
// a set-up whose two last lines go, and the comments that are stripped.
const std::string kPage =
    "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 99 99\n%%DocumentProcessColors: Black\n%%EndComments\n"
    "%%BeginSetup\nsetup\n%%EndSetup\r\ndrop one\ndrop two\nkeep 1\n%ALDImageFile: x\nkeep 2\n"
    "%ALDObjectID: 7\r\nkeep 3\n";

class PdfFilterTest : public FakeCPSIFixture {
protected:
    // The order matters: the control block is cleared before the library is initialised, and the
    // log is emptied only after the base fixture and the library have had their chance to write to
    // it. The directory name joins process id and test name, so test processes running side by
    // side do not share files.
    void SetUp() override
    {
        FakeCPSIFixture::SetUp();
        pdfModule = platform::Module::open(fs::path(VQ_FAKE_CPSI_DIR) / kPdfLibraryName);
        ASSERT_TRUE(pdfModule);
        // The pointer leads into the library's own storage, which does not belong to the test
        // object, so what an earlier test left there has to be wiped.
        pdf = pdfModule->function<FakePDFControl* (*)()>("FakePDF_Control")();
        *pdf = {};
        ASSERT_EQ(QZPDFInitialize(), 0);
        dir = fs::path(::testing::TempDir()) / ("pdffilter_" + std::to_string(getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        source = dir / "job.pdf";
        std::ofstream(source) << "%PDF-1.4 stand-in";
        TakeFilterLog();
        sink = new AnsweringSink;
        // The duration bounds the wait for an answer to a synchronised summary. Two seconds leaves
        // ample room for tests that answer from within the write.
        filter = std::make_unique<CPSIPdfFilter>(sink, KeepFilterLog, 2s);
        filter->SetWorkingDirectory(dir);
        ASSERT_EQ(SelectPdfBackend().kind, 2);
    }

    // The filter is destroyed first, while its working directory and the state of the base fixture
    // still exist.
    void TearDown() override
    {
        filter.reset();
        fs::remove_all(dir);
        FakeCPSIFixture::TearDown();
    }

    // Replaces the whole page list with default pages that share the same blocks. Changes to
    // single pages must therefore come after this call, and references to earlier pages no longer
    // hold.
    void Pages(int count, const std::vector<std::string>& blocks = {"page\n"})
    {
        pdf->pages.assign(static_cast<size_t>(count), FakePDFPage{});
        for (auto& p : pdf->pages)
            p.blocks = blocks;
    }

    // The extension call as the interpreter hands it over; the reply.
    std::string Call(const std::string& text, int* handled = nullptr)
    {
        CPSValueTree tree(text.c_str());
        char reply[512] = {};
        // Goes in as the capacity of the buffer and comes back as the length of the reply, which
        // is why the string is built from it and not from a terminator.
        uint32_t length = sizeof reply;
        const int r = filter->Execute(tree.GetRoot(), reply, length);
        if (handled)
            *handled = r;
        return std::string(reply, length);
    }

    // What is written is the name of the PDF file, not its contents; the filter opens the file
    // itself.
    int Run() { return filter->Write(source.c_str(), static_cast<uint32_t>(source.string().size())); }

    // Must stay open as long as pdf is used, since pdf points into the loaded library.
    std::unique_ptr<platform::Module> pdfModule;
    FakePDFControl* pdf = nullptr;
    fs::path dir, source;
    // Handed to the filter when that is built and never deleted by the fixture; tests read the
    // output through it and hook onWrite to answer in mid-job.
    AnsweringSink* sink = nullptr;
    std::unique_ptr<CPSIPdfFilter> filter;
};

TEST_F(PdfFilterTest, OptionsStartAtTheirDefaultsAndFilterpdfSetsThemByType)
{
    // A reference to the filter's live options, so the checks after each call see the new values
    // without fetching them again.
    const PdfToPSOptions& o = filter->GetOptions();
    EXPECT_EQ(o.incBaseFonts, 2);
    EXPECT_EQ(o.incEmbeddedFonts, 0);
    EXPECT_EQ(o.incCIDFonts, 2);
    EXPECT_EQ(o.emitDSC, 1);
    EXPECT_EQ(o.setupProcsets, 1);
    EXPECT_EQ(o.binaryOK, 1);
    EXPECT_EQ(o.emitEPS, 0);
    EXPECT_FLOAT_EQ(o.scale, 100.0f);
    EXPECT_EQ(o.reserved40, 0);
    // Pins the number of keys in the dictionary, so adding or removing an option means changing
    // this figure as well.
    EXPECT_EQ(PdfToPSOptionsDictionary().GetCount(), 22);

    // A value of another type is not taken; a float key takes an integer.
    EXPECT_EQ(Call("/filterpdf << /incBaseFonts 1 /emitEPS true /binaryOK 3 /scale 50 /incCIDFonts (x) "
                   "/PSLevel 0 >>"),
              "/ok null");
    EXPECT_EQ(o.incBaseFonts, 1);
    EXPECT_EQ(o.emitEPS, 1);
    EXPECT_EQ(o.binaryOK, 1);
    EXPECT_FLOAT_EQ(o.scale, 50.0f);
    EXPECT_EQ(o.incCIDFonts, 2);
    // A level of 0 or below is passed over without an error: the call above still replied /ok
    // null, and 2 stays until the 3 further down.
    EXPECT_EQ(filter->GetPSLevel(), 2);
    Call("/filterpdf << /PSLevel -3 >>");
    EXPECT_EQ(filter->GetPSLevel(), 2);
    Call("/filterpdf << /PSLevel 3 >>");
    EXPECT_EQ(filter->GetPSLevel(), 3);

    int handled = 0;
    Call("/shellsetscale << /XScale 2.0 /YScale 3.0 >>", &handled);
    EXPECT_EQ(handled, 1);
    // A key left out falls back to 1 instead of keeping its last value, so XScale returns from 2
    // to 1 here.
    Call("/shellsetscale << /YScale 0.5 >>");
    EXPECT_FLOAT_EQ(filter->GetXScale(), 1.0f);
    EXPECT_FLOAT_EQ(filter->GetYScale(), 0.5f);
    // An operator that is not one of the filter's own gives -1, against 1 for a call it has
    // handled.
    Call("/filterother true", &handled);
    EXPECT_EQ(handled, -1);
}

// The first two cases share one message: the library may report the refusal itself (101), or the
// document may ask for a password that was not given. The value ~4 sets all permission bits but
// one, and the 4 used further down sets that bit alone, so it is the bit that decides about
// printing.
TEST_F(PdfFilterTest, DocumentsThatCannotBeOpenedOrPrintedEndTheJobLogged)
{
    struct Case {
        int openResult;
        std::string password;
        int permissions;
        std::string log;
    } cases[] = {
        {101, "", -1, "PDF authorization failure " + source.string() + " \n"},
        {0, "secret", -1, "PDF authorization failure " + source.string() + " \n"},
        {3, "", -1, "Failed to open PDF file " + source.string() + " [3:"},
        {0, "", ~4, "PDF file " + source.string() + " is not printable\n"},
    };
    // There is a page ready, so the empty list of converted pages below shows that the job ended
    // before the page loop.
    Pages(1);
    for (const Case& c : cases) {
        pdf->openResult = c.openResult;
        pdf->password = c.password;
        pdf->permissions = c.permissions;
        EXPECT_EQ(Run(), FILTER_OPEN_FAILED);
        const auto log = TakeFilterLog();
        // Taking the log also empties it, so each case has to produce exactly one message of its
        // own.
        ASSERT_EQ(log.size(), 1u);
        // Compared by its beginning only, because the open failure goes on after "[3:" with text
        // this test leaves open.
        EXPECT_EQ(log[0].substr(0, c.log.size()), c.log);
        EXPECT_TRUE(sink->writes.empty());
        EXPECT_TRUE(pdf->convertedPages.empty());
    }
    // The right password opens it.
    pdf->openResult = 0;
    pdf->permissions = 4;
    pdf->password = "secret";
    // The password is kept by the filter until the job is written, so it has to be set before Run.
    Call("/filterpdf << /Password (secret) >>");
    EXPECT_EQ(Run(), FILTER_OK);
    EXPECT_EQ(pdf->convertedPages, std::vector<int>{0});
}

TEST_F(PdfFilterTest, EachPageGetsItsPageSizeItsPostScriptUnchangedAndAShowpage)
{
    // These blocks hold texts that are edited for EPS files. With no EPS file open they must come
    // through as they are.
    Pages(2, {"%%BoundingBox: 1 2 3 4\n", "%ALDImage stays\n"});
    pdf->pages[1].width = 200;
    pdf->pages[1].height = 100;
    Call("/shellsetscale << /XScale 2 >>");
    struct Progress : CRipStatusLink {
        void SetInterpreterActive() override {}
        void SetWorkingDirectory(const char*) override {}
        void InputProgress(uint64_t bytes, uint64_t total) override { seen.emplace_back(bytes, total); }
        std::vector<std::pair<uint64_t, uint64_t>> seen;
    } progress;
    SetRipStatusThread(&progress);
    EXPECT_EQ(Run(), FILTER_OK);
    // The link points at a local object, so it is cleared before that object goes out of scope.
    SetRipStatusThread(nullptr);
    // The converted bytes so far against the PDF file's size.
    const uint64_t size = fs::file_size(source);
    // The blocks are 23 and 16 bytes long, and the count runs on over both pages: 23, 39, 62, 78.
    // The page size, scale and showpage lines that the filter adds are not counted.
    EXPECT_EQ(progress.seen, (std::vector<std::pair<uint64_t, uint64_t>>{{23, size}, {39, size}, {62, size}, {78, size}}));
    // The page size is multiplied by the scale: 612 x 2 gives 1224 while 792 x 1 stays, and the
    // second page's 200 x 100 becomes 400 x 100. The scale operator then makes the contents match.
    EXPECT_EQ(sink->bytes,
              "<< /PageSize [ 1224 792 ] >> setpagedevice\n2 1 scale\n%%BoundingBox: 1 2 3 4\n%ALDImage stays\n"
              " showpage\n"
              "<< /PageSize [ 400 100 ] >> setpagedevice\n2 1 scale\n%%BoundingBox: 1 2 3 4\n%ALDImage stays\n"
              " showpage\n");
    EXPECT_EQ(pdf->psLevels, (std::vector<int>{2, 2}));
    // A failed conversion is logged and aborts the job.
    pdf->pages[0].convertResult = 6;
    // The library's page index 0 appears as page 1 in the message.
    EXPECT_EQ(Run(), FILTER_ABORTED);
    EXPECT_EQ(TakeFilterLog(), std::vector<std::string>{"PDF conversion error 6 in " + source.string() + ", page 1\n"});
}

// Without Synchronize nothing waits for an answer, so each summary is followed at once by its
// page. The parenthesis in the plate name is escaped to keep the PostScript string whole, and a
// page without a plate shows null. With only one of the two pages plated, HasPlateColors is false.
// The rotation is reported but does not swap the page size.
TEST_F(PdfFilterTest, SummariesWithoutAnEventGoOutAndThePagesAreConvertedWithoutWaiting)
{
    Pages(2);
    pdf->pages[0].hasPlate = true;
    pdf->pages[0].plateColor = "Cy(an";
    pdf->pages[1].rotation = 90;
    pdf->pages[1].crop[0] = 10;
    Call("/filterpdf << /emitDocSummary true /emitPageSummary true /emitDocEnd true >>");
    EXPECT_EQ(Run(), FILTER_OK);
    const std::string expected =
        "\n%%PDFDocSummary: <</File (" + source.string() + ") /Pages 2 /HasPlateColors false >>\n \n"
        "\n%%PDFPageSummary: <</Page 1 /PlateColor (Cy\\(an) /Rotation 0 /PageSize [612 792] /MediaBox [0 0 612 792]"
        "/CropBox [0 0 612 792] /BoundingBox [0 0 612 792] >>\n \npage\n showpage\n"
        "\n%%PDFPageSummary: <</Page 2 /PlateColor null /Rotation 90 /PageSize [612 792] /MediaBox [0 0 612 792]"
        "/CropBox [10 0 612 792] /BoundingBox [0 0 612 792] >>\n \npage\n showpage\n"
        "%%PDFDocEnd\n \n\n";
    EXPECT_EQ(sink->bytes, expected);
}

TEST_F(PdfFilterTest, AnswersToPageSummariesSteerThePageLoop)
{
    // Answers count pages from 1 and the converted list from 0. Thus /NextPage 3, given at page 1,
    // still converts page 1 and then goes on with page 3, which gives {0, 2}. A next page of 0 or
    // past the last one ends the job normally after the current page. Disposition 3 leaves out one
    // page, 2 ends the job and moves the file, 4 aborts it, and 7 ends it with nothing converted.
    struct Case {
        const char* name;
        int page;  // the 1-based page whose summary gets the answer
        std::string answer;
        std::vector<int> converted;
        int result;
        // Whether the PDF file ends up below rip/redirect/ and is gone from its old place.
        bool moved;
    } cases[] = {
        {"skip", 2, "/Disposition 3", {0, 2}, FILTER_OK, false},
        {"redirect", 2, "/Disposition 2 /RedirectPath (done/pdf)", {0}, FILTER_OK, true},
        {"abort", 2, "/Disposition 4", {0}, FILTER_ABORTED, false},
        {"other", 1, "/Disposition 7", {}, FILTER_OK, false},
        {"next page 0", 1, "/NextPage 0", {0}, FILTER_OK, false},
        {"past the end", 1, "/NextPage 9", {0}, FILTER_OK, false},
        {"jump", 1, "/NextPage 3", {0, 2}, FILTER_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one filter, so its options and answers, the output folder and the
        // library's records have to be reset. The PDF file is written anew because the redirect
        // case moves it away.
        filter->Reset();
        fs::remove_all(dir / "rip");
        std::ofstream(source) << "%PDF-1.4 stand-in";
        *pdf = {};
        Pages(3);
        sink->writes.clear();
        sink->bytes.clear();
        Call("/filterpdf << /emitPageSummary true /Synchronize true >>");
        // Runs inside Run, while the filter is writing the summary, so the answer is already there
        // when the filter begins to wait. Summaries of other pages are answered with disposition
        // 1, which converts the page, as a synchronised summary left without an answer would wait
        // out the full two seconds.
        sink->onWrite = [&](const std::string& text) {
            // The blank after the number keeps page 1 from matching page 10.
            if (text.find("/Page " + std::to_string(c.page) + " ") != std::string::npos)
                Call("/filterpdf << " + c.answer + " >>");
            else if (text.find("PDFPageSummary") != std::string::npos)
                Call("/filterpdf << /Disposition 1 >>");
        };
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(pdf->convertedPages, c.converted);
        // A page that is left out must not print an empty sheet either, so showpage is counted
        // against the converted pages.
        EXPECT_EQ(Count(sink->bytes, " showpage\n"), c.converted.size());
        EXPECT_EQ(Count(sink->bytes, "Synchronize error"), 0u);
        EXPECT_EQ(fs::exists(dir / "rip/redirect/done/pdf/job.pdf"), c.moved);
        EXPECT_EQ(fs::exists(source), !c.moved);
        // The callback refers to this round's case, so it is removed before the case goes away.
        sink->onWrite = nullptr;
    }
}

TEST_F(PdfFilterTest, AnUnansweredSummaryWarnsAndTheJobGoesOn)
{
    // The argument sets the fixture's sink to the new object before the old filter is replaced, so
    // both names belong together again. The 20 ms keep the expected timeout short. This filter has
    // no working directory set, which is enough because the test opens no EPS file and redirects
    // nothing.
    filter = std::make_unique<CPSIPdfFilter>(sink = new AnsweringSink, KeepFilterLog, 20ms);
    Pages(1);
    Call("/filterpdf << /emitPageSummary true /Synchronize true >>");
    EXPECT_EQ(Run(), FILTER_OK);
    // The warning is itself PostScript that the interpreter is to print, so the \n inside the
    // parentheses is an escape of that language and not a line break.
    EXPECT_NE(sink->bytes.find("(\\n%%[ Warning: PDF Synchronize error; EmitPageSummary ]%%) = flush\n"),
              std::string::npos);
    EXPECT_EQ(pdf->convertedPages, std::vector<int>{0});
}

TEST_F(PdfFilterTest, FileNamesFromTheJobStayInTheirFolders)
{
    // The calls are PostScript text, so \) stands for a parenthesis within the name and a doubled
    // backslash for a single one. Backslashes separate folders just as slashes do: a\..\..\x.eps
    // goes down one level and up two, and so leaves the folder.
    struct Case {
        std::string call;
        std::string log;
    } cases[] = {
        {"/EPSFileName (/tmp/x.eps)", "EPS file name refused: /tmp/x.eps is not a name below rip/eps/\n"},
        {"/EPSFileName (../x\\).eps)", "EPS file name refused: ../x).eps leaves rip/eps/\n"},
        {"/EPSFileName (a\\\\..\\\\..\\\\x.eps)", "EPS file name refused: a\\..\\..\\x.eps leaves rip/eps/\n"},
        {"/RedirectPath (/srv/in)", "PDF redirect path refused: /srv/in is not a name below rip/redirect/\n"},
        {"/RedirectPath (in/../..)", "PDF redirect path refused: in/../.. leaves rip/redirect/\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string reply = Call("/filterpdf << " + c.call + " >>");
        // The reply is one error string, read back whole even with ")" inside.
        CPSValueTree tree(reply.c_str());
        const PSValue* err = tree.GetRoot();
        ASSERT_TRUE(err && err->key && err->kind == kPSString) << reply;
        EXPECT_STREQ(err->key, "err");
        // Cuts the reason out of the log line: the search finds ": ", the 2 skips it, and the 3
        // takes off those two characters and the final line break. What remains must also appear
        // in the reply.
        const std::string why = c.log.substr(c.log.find(": ") + 2, c.log.size() - c.log.find(": ") - 3);
        EXPECT_EQ(std::string(err->value.string).find(why) != std::string::npos, true) << err->value.string;
        EXPECT_EQ(TakeFilterLog(), std::vector<std::string>{c.log});
        EXPECT_FALSE(filter->IsEpsOpen());
    }
    // Checked before the valid name below, as a refusal must not even create the folders.
    EXPECT_FALSE(fs::exists(dir / "rip"));
    EXPECT_EQ(Call("/filterpdf << /EPSFileName (sub/a.eps) >>"), "/ok null");
    EXPECT_TRUE(filter->IsEpsOpen());
    // Folders named within the file name are created on the way.
    EXPECT_TRUE(fs::exists(dir / "rip/eps/sub/a.eps"));
}

TEST_F(PdfFilterTest, AnEpsJobKeepsItsFirstPageWithTheTextTheJobAdds)
{
    Pages(2, {"%%BoundingBox: 1 1 1 1\nbody\n"});
    // The folder cannot be made: the system's message comes back and is logged.
    std::ofstream(dir / "rip") << "a file";
    EXPECT_EQ(Call("/filterpdf << /EPSFileName (one.eps) >>"),
              "/err (Failed to create EPS file: Not a directory)");
    EXPECT_EQ(TakeFilterLog(),
              std::vector<std::string>{"Error creating EPS file " + (dir / "rip/eps/one.eps").string() +
                                       " - Not a directory\n"});
    // The plain file stood where the folder has to go; with it removed the same name can be
    // opened.
    fs::remove(dir / "rip");

    // The file takes its text in the order of arrival: first EPSFileData, then the text from
    // filterpdf2epswrite, then the first page. The page's bounding box is rewritten from 1 1 1 1
    // to the page size on the way.
    EXPECT_EQ(Call("/filterpdf << /EPSFileName (one.eps) /EPSFileData (%!PS-Adobe-3.0 EPSF-3.0\n) >>"), "/ok null");
    EXPECT_EQ(Call("/filterpdf2epswrite (%%Creator: job\n)"), "/ok null");
    EXPECT_EQ(Run(), FILTER_OK);
    EXPECT_FALSE(filter->IsEpsOpen());  // closed after the first page
    const std::string file = ReadFile(dir / "rip/eps/one.eps");
    EXPECT_EQ(file.substr(0, 4), "\xC5\xD0\xD3\xC6");
    EXPECT_EQ(file.substr(32), "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: job\n%%BoundingBox: 0 0 612 792\n\nbody\n");
    // The PostScript starts right after the 32-byte header, its length is the file size less those
    // 32 bytes, and the field at 20 holds the end of the file.
    EXPECT_EQ(Le32(file, 4), 32u);
    EXPECT_EQ(Le32(file, 8), file.size() - 32);
    EXPECT_EQ(Le32(file, 20), file.size());
    // The length is given because a string built from the bare literal would stop at its first
    // zero byte.
    EXPECT_EQ(file.substr(28, 4), std::string("\xFF\xFF\0\0", 4));
    // Both pages reach the interpreter; only the first is kept.
    EXPECT_EQ(Count(sink->bytes, "body\n"), 2u);

    // A file closed by the job is finished the same way.
    EXPECT_EQ(Call("/filterpdf << /EPSFileName (two.eps) /EPSFileData (x) /EPSFileClose null >>"), "/ok null");
    EXPECT_FALSE(filter->IsEpsOpen());
    // The 32-byte header plus the single "x". The three keys of one call act in turn: open, write,
    // close.
    EXPECT_EQ(ReadFile(dir / "rip/eps/two.eps").size(), 33u);
}

TEST_F(PdfFilterTest, DocumentInformationIsEscapedOrNull)
{
    Pages(1);
    pdf->info["Title"] = "a (b) c\\";
    // Document information can be had only while the document is open, so the questions are put
    // from within a write during the job.
    sink->onWrite = [&](const std::string&) {
        // Each parenthesis and the backslash get a backslash in front, so the reply can be read
        // back as one string.
        EXPECT_EQ(Call("/filterpdfinfo (Title)"), "/ok (a \\(b\\) c\\\\)");
        EXPECT_EQ(Call("/filterpdfinfo (Author)"), "/ok null");
    };
    EXPECT_EQ(Run(), FILTER_OK);
    EXPECT_EQ(Call("/filterpdfinfo (Title)"), "/ok null");  // no document open
}

// The drive colon goes and a slash is put in front, while a name that begins with a backslash just
// has it turned round. A name that begins with a slash gets a second one.
TEST(PdfToDIPathTest, DrivesAndBackslashesBecomeTheInterpreterPath)
{
    const struct {
        const char* name;
        const char* path;  // null: none
    } cases[] = {
        {"C:\\jobs\\a.pdf", "/C/jobs/a.pdf"},
        {"\\server\\share\\b.pdf", "/server/share/b.pdf"},
        {"/tmp/c.pdf", "//tmp/c.pdf"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is a new array that the caller has to free, hence the array form of
        // unique_ptr. The length passed leaves out the terminator.
        std::unique_ptr<char[]> path(PdfToDIPath(c.name, static_cast<int32_t>(std::strlen(c.name))));
        if (!c.path)
            EXPECT_EQ(path, nullptr);
        else
            EXPECT_STREQ(path.get(), c.path);
    }
    EXPECT_EQ(PdfToDIPath(nullptr, 4), nullptr);
}

// ---- the stream edits ----

class PdfStreamTest : public PdfFilterTest {
protected:
    // Runs the text through the filter as one page, split at the given offsets.
    std::string Edit(const std::string& text, const std::vector<size_t>& cuts, int type = 1)
    {
        // The raw pointer is kept because the edited text is read back through it after the file
        // is closed.
        RecordingFilter* out = new RecordingFilter;
        CPSIPdfFilter f(out, KeepFilterLog);
        f.SetWorkingDirectory(dir);
        // The geometry has to be known before any data arrives, since it supplies the numbers of
        // the new bounding box.
        f.SetPageGeometry(300, 400);
        f.SetEpsFileType(type);
        std::string error;
        EXPECT_TRUE(f.OpenEpsFile("page.eps", error)) << error;
        // Puts the stream where a new page begins, which the page loop would otherwise do.
        f.SetStreamState(PdfStreamState::EpsPageStart);
        size_t at = 0;
        // The offsets must rise and stay within the text, because the unsigned difference would
        // wrap round otherwise.
        for (size_t cut : cuts) {
            f.OnConvertedData(text.data() + at, static_cast<uint32_t>(cut - at));
            at = cut;
        }
        f.OnConvertedData(text.data() + at, static_cast<uint32_t>(text.size() - at));
        // The file is read only after closing, when the lengths in its header are complete.
        EXPECT_TRUE(f.CloseEpsFile());
        const std::string file = ReadFile(dir / "rip/eps/page.eps");
        EXPECT_EQ(file.substr(32), out->bytes);  // the file holds what the interpreter got
        // In a type 2 file this field covers just the leading DCS header, as the tests further
        // down show, so it is compared for type 1 alone.
        if (type == 1) {
            EXPECT_EQ(Le32(file, 8), file.size() - 32);
        }
        EXPECT_EQ(Le32(file, 20), file.size());
        return out->bytes;
    }
};

TEST_F(PdfStreamTest, APageIsEditedTheSameWhereverItsBlocksSplit)
{
    const std::string whole = Edit(kPage, {});
    // The two "drop" lines give way to one PDFVars line, and both %ALD lines go, whether they end
    // in \n or \r\n.
    EXPECT_EQ(whole,
              "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 300 400\n\n%%DocumentProcessColors:Cyan Magenta Yellow Black\r\n\n"
              "%%EndComments\n%%BeginSetup\nsetup\n%%EndSetup\r\nPDFVars begin PDF begin PDFVars/InitAll get exec\r\n"
              "keep 1\nkeep 2\nkeep 3\n");
    // Every split that does not cut one of the looked-for texts gives the same page.
    const char* markers[] = {"%%BoundingBox:", "%%DocumentProcessColors:", "%%EndSetup", "%ALDImage",
                             "%ALDObjec"};
    for (size_t cut = 1; cut < kPage.size(); ++cut) {
        bool inside = false;
        for (const char* m : markers) {
            const size_t at = kPage.find(m);
            // Only cuts strictly within a text count. For the 14 characters of %%BoundingBox: that
            // means 1 to 13 characters after its start; a cut at either end leaves the text whole
            // in one block.
            inside |= cut > at && cut < at + std::strlen(m);
        }
        // The lines that follow the bounding box's are edited only within its block.
        inside |= cut > kPage.find("%%BoundingBox:") && cut <= kPage.find("%%EndComments");
        if (inside)
            continue;
        SCOPED_TRACE(cut);
        EXPECT_EQ(Edit(kPage, {cut}), whole);
    }
    // Several cuts in a row check what is carried from block to block: 121 and 122 both fall in
    // "drop one", 131 in "drop two", and 150 directly after %ALDImage.
    EXPECT_EQ(Edit(kPage, {3, 100, 121, 122, 131, 140, 150}), whole);
}

TEST_F(PdfStreamTest, SplitLookedForTextsAreMissedAsTheirBlocksFall)
{
    // A bounding box cut in two passes unchanged, and nothing after it is edited.
    const size_t box = kPage.find("%%BoundingBox:") + 5;
    // The stream goes on waiting for the box, so the later edits never get their turn.
    EXPECT_EQ(Edit(kPage, {box}), kPage);
    // A page without a set-up end stays looking for it: nothing inserted or stripped.
    const std::string noSetup = "%%BoundingBox: 1 1 1 1\n%ALDImage x\nbody\n";
    // Offset 30 lies seven characters into the %ALDImage line. That does no harm, since stripping
    // begins only after a set-up end.
    EXPECT_EQ(Edit(noSetup, {30}), "%%BoundingBox: 0 0 300 400\n\n%ALDImage x\nbody\n");
    // A comment line split after its start is dropped to its end in the next block.
    const size_t comment = kPage.find("%ALDImageFile") + 12;
    // The first block ends with %ALDImageFil, which is enough to recognise the line.
    EXPECT_EQ(Edit(kPage, {comment}), Edit(kPage, {}));
    // A DCS file keeps the page's own process colours.
    EXPECT_NE(Edit(kPage, {}, 2).find("%%DocumentProcessColors: Black\n"), std::string::npos);
}

TEST_F(PdfStreamTest, WithoutAFileThePostScriptPassesUnchanged)
{
    RecordingFilter* out = new RecordingFilter;
    CPSIPdfFilter f(out, KeepFilterLog);
    f.SetStreamState(PdfStreamState::Pass);
    f.OnConvertedData(kPage.data(), 10);
    f.OnConvertedData(kPage.data() + 10, static_cast<uint32_t>(kPage.size() - 10));
    EXPECT_EQ(out->bytes, kPage);
}

TEST_F(PdfFilterTest, EpsFilesThatWouldOutgrowTheirHeaderAreRefused)
{
    std::string error;
    filter->SetEpsSizeLimit(64);
    ASSERT_TRUE(filter->OpenEpsFile("big.eps", error));
    // The header counts towards the limit: 32 + 32 bytes reach 64 exactly and are accepted, and
    // the next byte is one too many.
    EXPECT_TRUE(filter->WriteEps(std::string(32, 'a').data(), 32));
    EXPECT_FALSE(filter->WriteEps("b", 1));
    EXPECT_TRUE(filter->IsAborted());
    // After a refused write the close fails too, and no partial file is left behind.
    EXPECT_FALSE(filter->CloseEpsFile());
    EXPECT_FALSE(fs::exists(dir / "rip/eps/big.eps"));
    const auto log = TakeFilterLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "Error writing EPS file " + (dir / "rip/eps/big.eps").string() + " - File too large \n");
}

TEST_F(PdfFilterTest, TheDcsHeaderRewriteMustFitTheFirstText)
{
    std::string error;
    for (bool fits : {true, false}) {
        SCOPED_TRACE(fits);
        // Empties the log so that the check at the end of a round sees only its own messages.
        TakeFilterLog();
        filter->SetEpsFileType(2);
        ASSERT_TRUE(filter->OpenEpsFile("x(1).dcs", error));
        // The header is first written with a 1 x 1 page, then rewritten in place on closing with
        // the size known by then.
        filter->SetPageGeometry(1, 1);
        ASSERT_TRUE(filter->WriteDcsHeader());
        const std::string first = ReadFile(dir / "rip/eps/x(1).dcs").substr(32);
        // The name stands inside a PostScript string here, so its parentheses are escaped.
        EXPECT_NE(first.find("/IN (x\\(1\\).dcs) def\n"), std::string::npos);
        // Up to 30 characters more are taken by the trailer's blanks.
        filter->SetPageGeometry(fits ? 1e6f : 2e9f, fits ? 1e6f : 2e9f);
        // Turning a 1 into 1000000 adds six digits. Six of the 30 blanks are left afterwards, so
        // 24 were used, which makes four such numbers. With 2000000000 each adds nine, 36 in all,
        // and the header no longer fits.
        EXPECT_EQ(filter->CloseEpsFile(), fits);
        if (fits) {
            const std::string file = ReadFile(dir / "rip/eps/x(1).dcs");
            EXPECT_EQ(Le32(file, 8), first.size());
            // The rewrite must not change the length, or whatever follows the header would move
            // away from its recorded offset.
            EXPECT_EQ(file.size(), first.size() + 32);
            EXPECT_NE(file.find("%%BoundingBox: 0 0 1000000 1000000\n"), std::string::npos);
            EXPECT_EQ(file.substr(file.size() - 17), "%%Trailer\n      \n");
        } else {
            EXPECT_FALSE(fs::exists(dir / "rip/eps/x(1).dcs"));
            EXPECT_FALSE(TakeFilterLog().empty());
        }
    }
}

}  // namespace
}  // namespace vq::shell::test

namespace vq::shell::test {
namespace {

// Collects the command's standard output; error output is included only if the command redirects
// it. The exit status is dropped and a pipe that cannot be opened gives an empty string, so
// callers judge by the text.
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A page of real PostScript as the library hands it over: Ghostscript's ps2write output
// of a one-colour job, with the library's prolog definitions, its set-up end and the two
// lines the filter drops.
std::string ConvertedPage(const fs::path& dir, int index, const char* cmyk)
{
    const fs::path in = dir / ("p" + std::to_string(index) + ".ps");
    const fs::path out = dir / ("p" + std::to_string(index) + ".out");
    // The unnamed stream is closed at the end of this statement, so Ghostscript finds the complete
    // file.
    std::ofstream(in) << "%!PS\n<< /PageSize [200 100] >> setpagedevice\n" << cmyk
                      << " setcmykcolor 10 10 100 50 rectfill showpage\n";
    Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ps2write -sOutputFile=" + out.string() + " " + in.string());
    std::string ps = ReadFile(out);
    const size_t box = ps.find("%%BoundingBox:");
    // An empty result tells the caller that Ghostscript produced no usable page.
    if (box == std::string::npos)
        return {};
    // The colour line goes directly below the bounding box, where the filter looks for it. The
    // prolog's end is searched for only afterwards, because this insertion shifts it.
    ps.insert(ps.find('\n', box) + 1, "%%DocumentProcessColors: Black\n");
    const size_t prologEnd = ps.find("%%EndProlog\n");
    // The 12 characters are those of the %%EndProlog line with its line break. InitAll and the PDF
    // dictionary must exist because the line that the filter inserts after the set-up end begins
    // both dictionaries and runs InitAll. The comments "% one" and "% two" are the two lines it
    // drops.
    ps.insert(prologEnd + 12,
              "/PDFVars << /InitAll {} >> def\n/PDF << /re {4 2 roll moveto exch dup 0 rlineto exch 0 exch rlineto "
              "neg 0 rlineto closepath} /W {clip} /n {newpath} >> def\n%%BeginSetup\n%%EndSetup\n% one\n% two\n");
    return ps;
}

TEST_F(PdfFilterTest, AFourPlateDcsFileHoldsEachPlateWhereItsHeaderSays)
{
    if (std::system("command -v gs > /dev/null 2>&1") != 0)
        VQ_PEER_MISSING("Ghostscript");
    // The channel is the plate's position among the four figures that the inkcov device prints.
    const struct {
        const char* name;
        const char* cmyk;
        int channel;
    } plates[] = {{"Cyan", "1 0 0 0", 0}, {"Magenta", "0 1 0 0", 1}, {"Yellow", "0 0 1 0", 2}, {"Black", "0 0 0 1", 3}};
    Pages(4);
    for (int i = 0; i < 4; ++i) {
        FakePDFPage& page = pdf->pages[static_cast<size_t>(i)];
        page.width = 200;
        page.height = 100;
        // Index 1 takes the height and index 2 the width, which leads to the box 0 0 200 100
        // expected below.
        page.crop[1] = page.media[1] = 100;
        page.crop[2] = page.media[2] = 200;
        page.hasPlate = true;
        page.plateColor = plates[i].name;
        const std::string ps = ConvertedPage(dir, i, plates[i].cmyk);
        ASSERT_FALSE(ps.empty());
        page.blocks.clear();
        // A looked-for text cut by a block end would be missed, as the split tests show, so a
        // change of block size or prolog can make this test fail by moving a cut into one.
        for (size_t at = 0; at < ps.size(); at += 4093)  // blocks that split lines anywhere
            page.blocks.push_back(ps.substr(at, 4093));
    }
    EXPECT_EQ(Call("/filterpdf << /emitDocSummary true /emitEPS true /EPSFileType 2 /EPSFileName (cmyk.dcs) >>"),
              "/ok null");
    EXPECT_EQ(Run(), FILTER_OK);
    EXPECT_FALSE(filter->IsEpsOpen());
    const std::string file = ReadFile(dir / "rip/eps/cmyk.dcs");
    ASSERT_GT(file.size(), 32u);
    EXPECT_EQ(Le32(file, 20), file.size());
    // For a DCS file the length at offset 8 bounds the leading header, and the plates lie behind
    // it.
    const std::string header = file.substr(32, Le32(file, 8));
    EXPECT_NE(header.find("%%DocumentProcessColors: Cyan Magenta Yellow Black\n"), std::string::npos);
    EXPECT_EQ(header.find("%%DocumentCustomColors"), std::string::npos);
    EXPECT_NE(header.find("%%BoundingBox: 0 0 200 100\n"), std::string::npos);

    size_t at = 0;
    for (const auto& plate : plates) {
        SCOPED_TRACE(plate.name);
        // Each search starts after the previous plate's entry, so the entries have to come in the
        // order of the table.
        at = header.find("%%PlateFile: (" + std::string(plate.name) + ") EPS #", at);
        ASSERT_NE(at, std::string::npos);
        // Reads the two numbers after the "#": where the plate starts, counted from the first byte
        // of the file and so including the 32-byte header, and how long it is.
        std::istringstream fields(header.substr(at + header.substr(at).find('#') + 1, 34));
        size_t start = 0, length = 0;
        fields >> start >> length;
        ASSERT_LE(start + length, file.size());
        const std::string cut = file.substr(start, length);
        EXPECT_EQ(cut.substr(0, 10), "%!PS-Adobe");
        EXPECT_NE(cut.find("%%BoundingBox: 0 0 200 100\n"), std::string::npos) << cut.substr(0, 300);
        // The plate alone renders, cropped to its box, with its own ink only.
        const fs::path eps = dir / (std::string(plate.name) + ".eps");
        std::ofstream(eps, std::ios::binary) << cut;
        std::istringstream ink(
            Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=inkcov -o - " + eps.string() + " 2>&1"));
        // A figure that is never reached keeps -1 and fails both checks below.
        double coverage[4] = {-1, -1, -1, -1};
        ink >> coverage[0] >> coverage[1] >> coverage[2] >> coverage[3];
        // The rectangle is 100 x 50 on a page of 200 x 100, so its ink covers 5000 of 20000 units,
        // or 0.25. The other three inks must be exactly zero.
        for (int c = 0; c < 4; ++c)
            if (c == plate.channel)
                EXPECT_NEAR(coverage[c], 0.25, 0.02) << ink.str();
            else
                EXPECT_EQ(coverage[c], 0.0) << ink.str();
        at += 1;
    }
}

}  // namespace
}  // namespace vq::shell::test

// The PDF library as the shell loads it: documents made by Ghostscript's pdfwrite and edited
// with qpdf, read back and checked against "qpdf --json"; converted pages rendered by
// Ghostscript and compared with its own render of the PDF.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/JSON.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "adapters/pdf40/di_path.h"
#include "adapters/pdf40/ps_convert.h"
#include "shell/interp/cpsi_abi.h"

// Builds a set of sample PDFs in a fresh temporary folder, calls the PDF module through function
// pointers found by name, and compares the answers with what qpdf and Ghostscript say about the
// same files. Documents are opened as handles through Open, and converted pages reach a
// std::string through the Collect callback. RenderJob then turns them into pixels that Difference
// compares with RenderPdf's. The fixture makes the temporary folder the current one before
// anything else, so the bare file names in the helpers resolve there. The path, warning and
// normaliser tests do without the fixture and call the linked functions directly.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

// A file that cannot be opened reads as an empty string. ReadPpm makes a 0 by 0 raster of that,
// and Difference counts such a raster as wholly different.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement; a program
// started next reads the complete text.
void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a program (argv, no shell) with its output into `out` when given; its exit status.
int RunProgram(const std::vector<std::string>& args, const std::string& out = "/dev/null")
{
    // posix_spawnp wants an array of non-const pointers ended by a null. The pointers lead into
    // the strings of `args`, which outlive the call, and the strings are not written to.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These redirections happen in the child only. O_TRUNC matters because names such as peer.json
    // and printed.txt are used again and again: a shorter output must not keep the tail of a
    // longer one.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno, hence the test against 0.
    const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // Waiting here means the program's output files are complete when the caller reads them.
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, the same as one that never
    // started, so 0 stands for a normal, successful exit alone.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three bytes a pixel, row after row, as the binary PPM holds them. The zero sizes remain when
// there was nothing to read.
struct Raster {
    int width = 0, height = 0;
    std::string pixels;
};

// A binary PPM as Ghostscript's ppmraw writes it (one comment line).
Raster ReadPpm(const fs::path& path)
{
    std::istringstream in(ReadFile(path));
    Raster r;
    std::string magic, line;
    std::getline(in, magic);
    // Comment lines stand between the magic number and the sizes; left in the stream they would
    // make the number reads below fail.
    while (in.peek() == '#')
        std::getline(in, line);
    int maxValue = 0;
    in >> r.width >> r.height >> maxValue;
    // Exactly one whitespace byte separates the maximum value from the pixels. Left unread it
    // would become the first colour byte and shift every pixel by one; skipping whitespace in
    // general could eat pixels whose bytes look like blanks.
    in.get();
    r.pixels.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

// Share of pixels that differ.
double Difference(const Raster& a, const Raster& b)
{
    // Rasters of different size, or empty ones, count as fully different. Two failed renders are
    // therefore never taken for equal pages.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 1.0;
    // A pixel counts once however many of its three bytes differ. With 6 bytes, i takes 0 and 3;
    // if only byte 4 differs, the result is 1 of 2 pixels, 0.5.
    size_t differ = 0;
    for (size_t i = 0; i + 2 < a.pixels.size(); i += 3)
        differ += a.pixels.compare(i, 3, b.pixels, i, 3) != 0;
    return static_cast<double>(differ) / static_cast<double>(a.pixels.size() / 3);
}

// Renders a PostScript job (reading and removing only below "rip/tmp/", as the interpreter
// does) into page files; their paths.
// What the job prints goes into `printed`.
std::vector<fs::path> RenderJob(const std::string& name, const std::string& job,
                                const std::string& printed = "/dev/null")
{
    // The job runs under -dSAFER with reading and deleting allowed below rip/tmp/, so a stub that
    // opens or removes its copy elsewhere fails here. At 36 dots an inch a page of 300 by 200
    // points becomes 150 by 100 pixels.
    WriteFile(name + ".ps", job);
    RunProgram({"gs", "-q", "-dSAFER", "--permit-file-read=rip/tmp/", "--permit-file-control=rip/tmp/", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
         "-r36", "-sOutputFile=" + name + "-%d.ppm", name + ".ps"}, printed);
    std::vector<fs::path> pages;
    // Ghostscript numbers the pages from 1 through the %d of the output name, and the loop stops
    // at the first missing number. Files of an earlier job of the same name would be counted too,
    // which is why the callers remove the pages they were given.
    for (int i = 1; fs::exists(name + "-" + std::to_string(i) + ".ppm"); ++i)
        pages.push_back(name + "-" + std::to_string(i) + ".ppm");
    return pages;
}

Raster RenderPdf(const std::string& pdf, int page, const std::string& password = "")
{
    // `page` counts from 1 here, as Ghostscript counts, while the module counts from 0; callers
    // pass page + 1. -dUseCropBox gives the raster the crop box's size, the size the tests give
    // the page they run the stub in.
    const std::string out = "direct-" + std::to_string(page) + ".ppm";
    std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dUseCropBox",
                                     "-sDEVICE=ppmraw", "-r36", "-dFirstPage=" + std::to_string(page),
                                     "-dLastPage=" + std::to_string(page), "-sOutputFile=" + out};
    if (!password.empty())
        args.push_back("-sPDFPassword=" + password);
    args.push_back(pdf);
    RunProgram(args);
    return ReadPpm(out);
}

// ---- the module, bound by name as the shell binds it ----

struct Module {
    // Null when the module could not be loaded; SetUpTestSuite checks it before it calls
    // initialize. The pointers below hold only what dlsym found under this handle.
    void* handle = nullptr;
    QZPDFInitializeFn initialize;
    QZPDFFinalizeFn finalize;
    QZPDFOpenDocumentFn open;
    QZPDFGetPageCountFn pageCount;
    QZPDFGetPermissionsFn permissions;
    QZPDFGetMaxPageSizeFn maxPageSize;
    QZPDFGetPageAttributesFn attributes;
    QZPDFDefaultPDFToPSOptionsFn defaults;
    QZPDFSetPSLevelFn setLevel;
    QZPDFConvertToPSFn convert;
    QZPDFCloseDocumentFn close;
    QZPDFGetInternalDocumentFn internal;
    QZPDFGetPagePlateColorFn plateColor;
    QZPDFGetDocInfoFn docInfo;
    QZPDFPlatformPathToDIPathFn toPath;
    QZPDFReleasePathFn releasePath;
};

// Loads the module on the first call and keeps it loaded to the end of the process; later calls
// return the same table. The inner `m` of the lambda is the one being filled and becomes the
// static one when the lambda returns.
Module& Lib()
{
    static Module m = [] {
        Module m;
        // RTLD_NOW resolves the module's undefined symbols at once, so a missing one shows as a
        // failed load and not in the middle of a test. RTLD_LOCAL keeps its names out of the
        // lookup for libraries loaded later.
        m.handle = dlopen(VQ_PDF40_MODULE, RTLD_NOW | RTLD_LOCAL);
        auto sym = [&](const char* name) { return dlsym(m.handle, name); };
        m.initialize = reinterpret_cast<QZPDFInitializeFn>(sym("QZPDFInitialize"));
        m.finalize = reinterpret_cast<QZPDFFinalizeFn>(sym("QZPDFFinalize"));
        m.open = reinterpret_cast<QZPDFOpenDocumentFn>(sym("QZPDFOpenDocument"));
        m.pageCount = reinterpret_cast<QZPDFGetPageCountFn>(sym("QZPDFGetPageCount"));
        m.permissions = reinterpret_cast<QZPDFGetPermissionsFn>(sym("QZPDFGetPermissions"));
        m.maxPageSize = reinterpret_cast<QZPDFGetMaxPageSizeFn>(sym("QZPDFGetMaxPageSize"));
        m.attributes = reinterpret_cast<QZPDFGetPageAttributesFn>(sym("QZPDFGetPageAttributes"));
        m.defaults = reinterpret_cast<QZPDFDefaultPDFToPSOptionsFn>(sym("QZPDFDefaultPDFToPSOptions"));
        m.setLevel = reinterpret_cast<QZPDFSetPSLevelFn>(sym("QZPDFSetPSLevel"));
        m.convert = reinterpret_cast<QZPDFConvertToPSFn>(sym("QZPDFConvertToPS"));
        m.close = reinterpret_cast<QZPDFCloseDocumentFn>(sym("QZPDFCloseDocument"));
        m.internal = reinterpret_cast<QZPDFGetInternalDocumentFn>(sym("QZPDFGetInternalDocument"));
        m.plateColor = reinterpret_cast<QZPDFGetPagePlateColorFn>(sym("QZPDFGetPagePlateColor"));
        m.docInfo = reinterpret_cast<QZPDFGetDocInfoFn>(sym("QZPDFGetDocInfo"));
        m.toPath = reinterpret_cast<QZPDFPlatformPathToDIPathFn>(sym("QZPDFPlatformPathToDIPath"));
        m.releasePath = reinterpret_cast<QZPDFReleasePathFn>(sym("QZPDFReleasePath"));
        return m;
    }();
    return m;
}

// The password callback given to open. Its context is the password itself, so a test without a
// password passes null and gets null back.
const char* PasswordOf(void* context)
{
    return static_cast<const char*>(context);
}

// Write callback that gathers the converted blocks; `context` is the std::string that Convert was
// given. Returning 0 lets the conversion go on.
int Collect(const char* data, uint32_t length, void* context)
{
    static_cast<std::string*>(context)->append(data, length);
    return 0;
}

// Write callback that turns down the first block it gets; the conversion must then end with
// kConvertStopped.
int Refuse(const char*, uint32_t, void*)
{
    return 1;
}

// Opens a file through its back-end path, as the input filter does; the result.
int Open(const std::string& file, intptr_t* document, const char* password = nullptr)
{
    // The module's functions take addresses as intptr_t, so nothing but the order of the arguments
    // tells them apart; check the order against the function type when editing a call.
    const intptr_t path = Lib().toPath(reinterpret_cast<intptr_t>(file.c_str()), static_cast<intptr_t>(file.size()));
    const int result = Lib().open(path, reinterpret_cast<intptr_t>(&PasswordOf), reinterpret_cast<intptr_t>(document),
                                  reinterpret_cast<intptr_t>(password));
    // The path was allocated by the library and goes back to it, whether or not the open
    // succeeded.
    Lib().releasePath(path);
    return result;
}

// Converts pages `first` to `last`, both counted from 0. With `eps` false the result is the stub
// that has the interpreter draw the page; with true it is the real PostScript from ps2write. `out`
// reaches the callback as its context, and Refuse ignores it.
int Convert(intptr_t document, int first, int last, bool eps, std::string* out,
            PdfWriteProc write = &Collect)
{
    PdfToPSOptions options;
    // The defaults fill the whole structure, so they come first; called after the next line they
    // would overwrite the choice of `eps`.
    Lib().defaults(&options);
    options.emitEPS = eps;
    return Lib().convert(document, first, last, 0, 0, reinterpret_cast<intptr_t>(&options),
                         reinterpret_cast<intptr_t>(write), reinterpret_cast<intptr_t>(out));
}

// ---- the documents ----

constexpr const char* kPages =
    "%!PS\n"
    "<< /PageSize [300 200] >> setpagedevice\n"
    "0 0 1 setrgbcolor 10 10 100 50 rectfill 1 0 0 setrgbcolor 200 120 40 60 rectfill showpage\n"
    "<< /PageSize [200 300] >> setpagedevice\n"
    "0 1 0 setrgbcolor 20 30 60 200 rectfill 0 0 0 setrgbcolor 150 250 30 30 rectfill showpage\n"
    "<< /PageSize [400 250] >> setpagedevice\n"
    "1 0 1 setrgbcolor 50 50 300 20 rectfill 0 1 1 setrgbcolor 10 200 40 40 rectfill showpage\n";

// Stores the four numbers in the order given, without sorting them. Page 2's crop box relies on
// this to have its corners swapped in the file.
QPDFObjectHandle Rect(double a, double b, double c, double d)
{
    return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(a, b, c, d));
}

// base.pdf as Ghostscript writes it; boxes.pdf with boxes, turns and plate colours set by
// qpdf; encrypted copies of boxes.pdf: one that may not be printed, one behind a password.
void MakeDocuments()
{
    WriteFile("pages.ps", kPages);
    // Without /AutoRotatePages=/None pdfwrite may turn pages by itself, and the rotations set
    // below would no longer be the ones the tests count on. A failed ASSERT leaves this function
    // only, not the suite's set-up.
    ASSERT_EQ(RunProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dAutoRotatePages=/None", "-sDEVICE=pdfwrite",
                   "-sOutputFile=base.pdf", "pages.ps"}),
              0);
    QPDF pdf;
    pdf.processFile("base.pdf");
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    QPDFObjectHandle p1 = pages[0].getObjectHandle(), p2 = pages[1].getObjectHandle(),
                     p3 = pages[2].getObjectHandle();
    p1.replaceKey("/CropBox", Rect(10, 20, 290, 180));
    p1.replaceKey("/TrimBox", Rect(20, 30, 280, 170));
    // The explicit 0 has to beat the -90 that the page tree's root gets below. Without it page 1
    // would inherit that turn and report 270.
    p1.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
    p1.replaceKey("/PlateColor", QPDFObjectHandle::newString("Cyan"));
    p2.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    p2.replaceKey("/CropBox", Rect(5, 195, 195, 5));  // corners given the other way round
    p2.replaceKey("/PlateColor", QPDFObjectHandle::newName("/Magenta"));
    // With no turn of its own, page 3 takes the root's -90, which must be read as 270.
    p3.removeKey("/Rotate");
    p3.replaceKey("/PlateColor", QPDFObjectHandle::newString("Spot 1"));
    pdf.getRoot().getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(-90));
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    // The length is given because the text holds zero bytes: a byte-order mark and the UTF-16
    // units for "A" and "b", 6 bytes in all. Built from the bare literal, the string would end
    // after the mark.
    info.replaceKey("/Title", QPDFObjectHandle::newString(std::string("\xFE\xFF\0A\0b", 6)));
    info.replaceKey("/Author", QPDFObjectHandle::newString("Ann"));
    // A key that is there but empty. "Keywords" is left out altogether, so the text test meets
    // both kinds of nothing.
    info.replaceKey("/Subject", QPDFObjectHandle::newString(""));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    QPDFWriter writer(pdf, "boxes.pdf");
    writer.write();
    // The user password is empty, so this copy opens without one and only its permission bits
    // differ. The next copy has the user password "secret"; its owner password opens it as well.
    ASSERT_EQ(
        RunProgram({"qpdf", "--encrypt", "", "owner", "256", "--print=none", "--", "boxes.pdf", "noprint.pdf"}), 0);
    ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "secret", "owner", "256", "--", "boxes.pdf", "locked.pdf"}), 0);
    const std::string whole = ReadFile("boxes.pdf");
    // 40 bytes leave no room for a page tree, so there is nothing to repair from and the open must
    // fail.
    WriteFile("truncated.pdf", whole.substr(0, 40));
    // Damaged copies: cut before the cross-reference table (no trailer left), cut inside the
    // catalog, and a cross-reference table at a wrong offset (the trailer still there).
    WriteFile("cut (1).pdf", whole.substr(0, whole.rfind("\nxref\n") + 1));
    WriteFile("nocatalog.pdf", whole.substr(0, whole.find("/Catalog")));
    // 10 is the length of "startxref" with its line end, so `offset` stands on the first digit of
    // the number. The next line swaps the digits for "7" and keeps the rest: "startxref 1234
    // %%EOF", each part on its own line, becomes "startxref 7 %%EOF".
    const size_t offset = whole.rfind("startxref\n") + 10;
    WriteFile("badxref.pdf", whole.substr(0, offset) + "7" + whole.substr(whole.find('\n', offset)));
    // Noise from a fixed formula and not from a random source, so a failure can be repeated with
    // the same bytes.
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile("garbage.pdf", garbage);
    WriteFile("empty.pdf", "");
}

// Set up once for the suite, not for each test: the folder, the loaded module and the documents
// are shared. A test may add files but must leave the documents as they are and close the handles
// it opens, since other tests use the same files.
class Pdf40Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home_ = fs::current_path();
        // A writable array, because mkdtemp replaces the X's in place and returns a pointer to it.
        char pattern[] = "/tmp/pdf40-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::current_path(dir_);
        setenv("VQ_DATA_ROOT", dir_.c_str(), 1);  // the interpreter's folder, where copies go
        // The order counts from here: the module must be loaded and initialised, with VQ_DATA_ROOT
        // already set, before a test opens a document. MakeDocuments needs only the current
        // folder.
        ASSERT_NE(Lib().handle, nullptr) << dlerror();
        ASSERT_EQ(Lib().initialize(), 0);
        MakeDocuments();
    }
    static void TearDownTestSuite()
    {
        // The module is finalised while its data folder still exists, and the process goes back to
        // its first folder before the temporary one is deleted.
        Lib().finalize();
        unsetenv("VQ_DATA_ROOT");
        fs::current_path(home_);
        fs::remove_all(dir_);
    }
    static fs::path home_, dir_;
};
fs::path Pdf40Test::home_, Pdf40Test::dir_;

// ---- the peer: qpdf's own JSON of the document ----

JSON Item(const JSON& dict, const std::string& key)
{
    // Starts as JSON null and stays so when the key is missing or `dict` is no dictionary. Calls
    // can therefore be nested without a check at each level.
    JSON found = JSON::makeNull();
    dict.forEachDictItem([&](const std::string& k, JSON v) {
        if (k == key)
            found = v;
    });
    return found;
}

// Gives an empty vector for anything but an array, so a box the document lacks comes out as empty.
// The callers use that to fall back to another box.
std::vector<double> Numbers(const JSON& array)
{
    std::vector<double> out;
    array.forEachArrayItem([&](JSON v) {
        std::string n;
        v.getNumber(n);
        out.push_back(std::stod(n));
    });
    return out;
}

// What qpdf says of one page, the expected side of the comparisons. `crop` and `trim` stay empty
// when the page has no such box.
struct PeerPage {
    int rotation = 0;
    std::vector<double> media, crop, trim;  // as stored: llx lly urx ury
    std::string plate;                      // "" when none
};

std::vector<PeerPage> PeerPages(const std::string& pdf)
{
    RunProgram({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", pdf}, "peer.json");
    JSON json = JSON::parse(ReadFile("peer.json"));
    std::map<std::string, JSON> objects;
    // The "qpdf" entry is an array whose parts are dictionaries; only keys that start with "obj:"
    // are objects. Cutting the 4 characters turns "obj:7 0 R" into "7 0 R", the form in which
    // other objects refer to it. A stream has no "value" and is stored as null.
    Item(json, "qpdf").forEachArrayItem([&](JSON part) {
        part.forEachDictItem([&](const std::string& key, JSON value) {
            if (key.rfind("obj:", 0) == 0)
                objects[key.substr(4)] = Item(value, "value");
        });
    });
    // An attribute of the page or, failing that, of its nearest parent that has it.
    auto inherited = [&](std::string ref, const std::string& key) {
        // Climbs from the page to its parents, with `ref` (a copy of the caller's) overwritten by
        // each parent's reference. It ends at the first value found, at a node without a parent or
        // at an unknown object; the limit of 32 ends a chain that loops.
        for (int depth = 0; depth < 32 && objects.count(ref); ++depth) {
            JSON value = Item(objects[ref], key);
            if (!value.isNull())
                return value;
            if (!Item(objects[ref], "/Parent").getString(ref))
                break;
        }
        return JSON::makeNull();
    };
    std::vector<PeerPage> pages;
    Item(json, "pages").forEachArrayItem([&](JSON page) {
        std::string ref;
        Item(page, "object").getString(ref);
        PeerPage p;
        std::string n;
        // The remainder keeps its sign in C++, so 360 is added before the second one: -90 gives
        // -90, then 270, then 270; 90 gives 90, then 450, then 90. Without a /Rotate anywhere, 0
        // stays.
        if (inherited(ref, "/Rotate").getNumber(n))
            p.rotation = ((std::stoi(n) % 360) + 360) % 360;
        p.media = Numbers(inherited(ref, "/MediaBox"));
        p.crop = Numbers(inherited(ref, "/CropBox"));
        // The trim box and the plate colour are read from the page alone; unlike the three
        // attributes above, they are not inherited.
        p.trim = Numbers(Item(objects[ref], "/TrimBox"));
        std::string plate;
        if (Item(objects[ref], "/PlateColor").getString(plate))
            p.plate = plate.substr(plate.front() == '/' ? 1 : 2);  // "/Name" or "u:text"
        pages.push_back(p);
    });
    return pages;
}

// {left, top, right, bottom} of a stored box.
std::vector<float> Ltrb(const std::vector<double>& box)
{
    // Sorts the corners, so swapped ones give the same box: 5 195 195 5 becomes left 5, top 195,
    // right 195, bottom 5. The numbers are narrowed to float because the module returns floats and
    // the tests compare for equality. `box` must hold four numbers.
    return {static_cast<float>(std::min(box[0], box[2])), static_cast<float>(std::max(box[1], box[3])),
            static_cast<float>(std::max(box[0], box[2])), static_cast<float>(std::min(box[1], box[3]))};
}

TEST_F(Pdf40Test, PagesAgreeWithQpdfJson)
{
    for (const char* file : {"base.pdf", "boxes.pdf", "noprint.pdf"}) {
        SCOPED_TRACE(file);
        intptr_t doc = 0;
        ASSERT_EQ(Open(file, &doc), 0);
        const std::vector<PeerPage> peer = PeerPages(file);
        ASSERT_EQ(Lib().pageCount(doc), static_cast<int>(peer.size()));
        float maxWidth = 0, maxHeight = 0;
        for (size_t i = 0; i < peer.size(); ++i) {
            SCOPED_TRACE(i);
            // -1 is no valid rotation, so a call that reports success without writing it shows up.
            int32_t rotation = -1;
            float width = 0, height = 0, media[4], crop[4], bounding[4];
            ASSERT_EQ(Lib().attributes(doc, static_cast<intptr_t>(i), reinterpret_cast<intptr_t>(&rotation),
                                       reinterpret_cast<intptr_t>(&width), reinterpret_cast<intptr_t>(&height),
                                       reinterpret_cast<intptr_t>(media), reinterpret_cast<intptr_t>(crop),
                                       reinterpret_cast<intptr_t>(bounding)),
                      0);
            const PeerPage& p = peer[i];
            EXPECT_EQ(rotation, p.rotation);
            // Missing boxes fall back in a chain: the crop box to the media box, the bounding box
            // from the trim box to the crop box. Page 1 of boxes.pdf has all three, so its
            // bounding box must be 20, 170, 280, 30 and not the crop box's 10, 180, 290, 20.
            const auto m = Ltrb(p.media), c = p.crop.empty() ? m : Ltrb(p.crop), t = p.trim.empty() ? c : Ltrb(p.trim);
            EXPECT_EQ(std::vector<float>(media, media + 4), m);
            EXPECT_EQ(std::vector<float>(crop, crop + 4), c);
            EXPECT_EQ(std::vector<float>(bounding, bounding + 4), t);
            // A quarter turn swaps the sides of the crop box. Page 3 is 400 by 250 points and
            // turned by 270, so it must report 250 by 400.
            const bool turned = p.rotation == 90 || p.rotation == 270;
            EXPECT_EQ(width, turned ? c[1] - c[3] : c[2] - c[0]);
            EXPECT_EQ(height, turned ? c[2] - c[0] : c[1] - c[3]);
            // Width and height are taken separately and may come from different pages. In
            // boxes.pdf the pages measure 280 by 160, 190 by 190 and 250 by 400, so the largest
            // size is 280 by 400, which no page has.
            maxWidth = std::max(maxWidth, width);
            maxHeight = std::max(maxHeight, height);

            char name[80];
            // `size` goes in as the room in the buffer and comes back as the length without the
            // closing zero, so it is set anew for each page.
            int32_t size = sizeof name;
            const int plate = Lib().plateColor(doc, static_cast<intptr_t>(i), reinterpret_cast<intptr_t>(name),
                                               reinterpret_cast<intptr_t>(&size));
            if (p.plate.empty()) {
                EXPECT_EQ(plate, 1);
            } else {
                ASSERT_EQ(plate, 0);
                EXPECT_EQ(std::string(name), p.plate);
                EXPECT_EQ(size, static_cast<int32_t>(p.plate.size()));
            }
        }
        float w = 0, h = 0;
        EXPECT_EQ(Lib().maxPageSize(doc, reinterpret_cast<intptr_t>(&w), reinterpret_cast<intptr_t>(&h)), 0);
        EXPECT_EQ(w, maxWidth);
        EXPECT_EQ(h, maxHeight);
        // An index just past the last page gives 1, unlike the -1 for a handle that is not open.
        EXPECT_EQ(Lib().attributes(doc, static_cast<intptr_t>(peer.size()), 0, 0, 0, 0, 0, 0), 1);
        EXPECT_EQ(Lib().close(doc), 0);
    }
}

TEST_F(Pdf40Test, TheEditedDocumentHasWhatTheTestsNeed)
{
    // Guards the fixture: the cases above cover a crop box, a trim box, turned and
    // inherited turns and both kinds of plate colour.
    const std::vector<PeerPage> peer = PeerPages("boxes.pdf");
    // Stops here on a wrong count, since the lines below index three pages.
    ASSERT_EQ(peer.size(), 3u);
    EXPECT_EQ(peer[0].rotation, 0);
    EXPECT_EQ(peer[1].rotation, 90);
    EXPECT_EQ(peer[2].rotation, 270);
    EXPECT_FALSE(peer[0].trim.empty());
    EXPECT_EQ(peer[0].plate, "Cyan");
    EXPECT_EQ(peer[1].plate, "Magenta");
    EXPECT_EQ(peer[2].plate, "Spot 1");
}

TEST_F(Pdf40Test, PermissionsAgreeWithQpdfJson)
{
    struct Case {
        const char* file;
        const char* password;
        bool printable;
    };
    // noprint.pdf needs no password because its user password is empty; its restriction must show
    // all the same. locked.pdf is the opposite case: a password to open, but printing allowed.
    for (const Case& c : {Case{"boxes.pdf", nullptr, true}, Case{"noprint.pdf", nullptr, false},
                          Case{"locked.pdf", "secret", true}}) {
        SCOPED_TRACE(c.file);
        intptr_t doc = 0;
        ASSERT_EQ(Open(c.file, &doc, c.password), 0);
        const int permissions = Lib().permissions(doc);
        // 4 is the printing bit. The other bits are compared further down, against qpdf's number
        // as a whole.
        EXPECT_EQ((permissions & 4) != 0, c.printable);
        std::vector<std::string> args = {"qpdf", "--json", "--json-key=encrypt"};
        if (c.password)
            args.push_back(std::string("--password=") + c.password);
        args.push_back(c.file);
        RunProgram(args, "peer.json");
        JSON encrypt = Item(JSON::parse(ReadFile("peer.json")), "encrypt");
        bool encrypted = false, printLow = false;
        Item(encrypt, "encrypted").getBool(encrypted);
        Item(Item(encrypt, "capabilities"), "printlow").getBool(printLow);
        // Checks the file itself through qpdf, so a wrongly made document is not mistaken for an
        // error of the module.
        EXPECT_EQ(printLow, c.printable);
        if (encrypted) {
            std::string p;
            Item(Item(encrypt, "parameters"), "P").getNumber(p);
            // The /P value is a signed 32-bit number, usually negative, and must come through
            // unchanged.
            EXPECT_EQ(permissions, std::stoi(p));
        } else {
            EXPECT_EQ(permissions, -1);  // every bit
        }
        Lib().close(doc);
    }
}

TEST_F(Pdf40Test, BadDocumentsFailCleanly)
{
    struct Case {
        const char* file;
        const char* password;
        int result;
    };
    for (const Case& c : {Case{"truncated.pdf", nullptr, 1}, Case{"garbage.pdf", nullptr, 1},
                          Case{"empty.pdf", nullptr, 1}, Case{"missing.pdf", nullptr, 1},
                          Case{"locked.pdf", nullptr, 101}, Case{"locked.pdf", "wrong", 101},
                          Case{"locked.pdf", "secret", 0}, Case{"locked.pdf", "owner", 0}}) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.password ? c.password : "-"));
        // A value no failed open may leave behind: the module has to write 0 to the handle when it
        // refuses a file.
        intptr_t doc = 12345;
        EXPECT_EQ(Open(c.file, &doc, c.password), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Lib().pageCount(doc), 3);
            EXPECT_EQ(Lib().close(doc), 0);
        } else {
            EXPECT_EQ(doc, 0);
        }
    }
    // A handle that is not an open document is refused, not followed.
    int32_t rotation;
    EXPECT_EQ(Lib().pageCount(99), -1);
    EXPECT_EQ(Lib().attributes(99, 0, reinterpret_cast<intptr_t>(&rotation), 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(Lib().close(99), -1);
    // This call answers with a handle, so its refusal is 0, where the calls above give -1.
    EXPECT_EQ(Lib().internal(99), 0);
    std::string out;
    EXPECT_NE(Convert(99, 0, 0, false, &out), 0);
}

TEST_F(Pdf40Test, DocumentTextsAndPlateColourSizes)
{
    intptr_t doc = 0;
    ASSERT_EQ(Open("boxes.pdf", &doc), 0);
    // The internal document is the handle itself.
    EXPECT_EQ(Lib().internal(doc), doc);
    struct Case {
        intptr_t document;
        const char* key;
        int32_t size;
        int result;
        const char* text;
    };
    // "Ann" takes 4 bytes with its zero, so room for 4 succeeds and room for 3 gives 11. An empty
    // text and a missing key both give 1, and handle 0 gives 14.
    for (const Case& c : {Case{doc, "Title", 256, 0, "Ab"}, Case{doc, "Author", 256, 0, "Ann"},
                          Case{doc, "Author", 4, 0, "Ann"}, Case{doc, "Author", 3, 11, nullptr},
                          Case{doc, "Subject", 256, 1, nullptr}, Case{doc, "Keywords", 256, 1, nullptr},
                          Case{0, "Title", 256, 14, nullptr}}) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
        char buffer[256];
        int32_t size = c.size;
        EXPECT_EQ(Lib().docInfo(c.document, reinterpret_cast<intptr_t>(c.key), reinterpret_cast<intptr_t>(buffer),
                                reinterpret_cast<intptr_t>(&size)),
                  c.result);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
            EXPECT_EQ(size, static_cast<int32_t>(std::strlen(c.text)));
        }
    }
    // "Spot 1" needs 7 bytes with its zero.
    char name[8];
    int32_t size = 6;
    EXPECT_EQ(Lib().plateColor(doc, 2, reinterpret_cast<intptr_t>(name), reinterpret_cast<intptr_t>(&size)), 1);
    // On too little room the size comes back as the needed bytes, negated: 6 characters and the
    // zero make -7. The caller can tell this from a page without a plate colour, although the
    // result is 1 in both cases.
    EXPECT_EQ(size, -7);
    // Has to be set again, because the failed call left -7 in it.
    size = 7;
    EXPECT_EQ(Lib().plateColor(doc, 2, reinterpret_cast<intptr_t>(name), reinterpret_cast<intptr_t>(&size)), 0);
    EXPECT_STREQ(name, "Spot 1");
    Lib().close(doc);
}

TEST(Pdf40PathTest, PlatformNamesBecomeBackEndPaths)
{
    struct Case {
        std::string name;
        const char* path;  // null: no path
        std::string file;  // what the library opens
    };
    // A drive letter becomes the first folder. A name that starts with "/" gets a second slash,
    // and this is how the way back tells /srv/jobs/a.pdf from the relative jobs/a.pdf, which gets
    // a single one.
    for (const Case& c : {Case{"C:\\jobs\\a.pdf", "/C/jobs/a.pdf", "C/jobs/a.pdf"},
                          Case{"\\jobs\\a.pdf", "/jobs/a.pdf", "jobs/a.pdf"},
                          Case{"/srv/jobs/a.pdf", "//srv/jobs/a.pdf", "/srv/jobs/a.pdf"},
                          Case{"jobs/a.pdf", "/jobs/a.pdf", "jobs/a.pdf"}, Case{"", nullptr, ""}}) {
        SCOPED_TRACE(c.name);
        char* path = vq::pdf40::ToDIPath(c.name.c_str(), c.name.size());
        if (!c.path) {
            EXPECT_EQ(path, nullptr);
            continue;
        }
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.path);
        // The path with its zero is at most two bytes longer than the name: "/srv/jobs/a.pdf" has
        // 15 characters, its path 16, and the zero makes 17.
        EXPECT_LE(std::strlen(path) + 1, c.name.size() + 2);
        EXPECT_EQ(vq::pdf40::FromDIPath(path), c.file);
        vq::pdf40::ReleaseDIPath(path);
    }
    EXPECT_EQ(vq::pdf40::ToDIPath(nullptr, 4), nullptr);
}

// Each page through the pass-through stub, in a page sized as the input filter sizes it,
// rendered by Ghostscript reading only "rip/tmp/": the same pixels as its own render of
// the PDF's crop box. The password-protected copy renders too (the copy is decrypted).
// Each stub's own name of the copy is gone once rendered; the copy goes at close.
TEST_F(Pdf40Test, PassThroughPagesRenderAsTheDocument)
{
    struct Case {
        const char* file;
        const char* password;
    };
    for (const Case& c : {Case{"boxes.pdf", nullptr}, Case{"locked.pdf", "secret"}}) {
        intptr_t doc = 0;
        ASSERT_EQ(Open(c.file, &doc, c.password), 0);
        for (int page = 0; page < 3; ++page) {
            SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(page));
            int32_t rotation;
            float width, height, box[4];
            // Only the rotation and the size are wanted; the three boxes go into the same array
            // and are ignored.
            ASSERT_EQ(Lib().attributes(doc, page, reinterpret_cast<intptr_t>(&rotation),
                                       reinterpret_cast<intptr_t>(&width), reinterpret_cast<intptr_t>(&height),
                                       reinterpret_cast<intptr_t>(box), reinterpret_cast<intptr_t>(box),
                                       reinterpret_cast<intptr_t>(box)),
                      0);
            std::string stub;
            ASSERT_EQ(Convert(doc, page, page, false, &stub), 0);
            // The job below adds the one showpage. Another in the stub would put out a second
            // page.
            EXPECT_EQ(stub.find("showpage"), std::string::npos);
            std::ostringstream job;
            // Plays the part of the caller: a page of the size the module reports, then the stub,
            // which moves the crop box's corner to the origin. A wrong size or a wrong turn
            // changes the raster and fails the comparison.
            job << "<< /PageSize [ " << width << " " << height << " ] >> setpagedevice\n1 1 scale\n"
                << stub << " showpage\n";
            const auto pages = RenderJob("stub", job.str());
            ASSERT_EQ(pages.size(), 1u);
            // Exact equality can be asked for because the same interpreter draws the same page
            // content on both sides.
            EXPECT_EQ(Difference(ReadPpm(pages[0]), RenderPdf(c.file, page + 1, c.password ? c.password : "")), 0.0);
            for (const fs::path& p : pages)
                fs::remove(p);
        }
        // Counts the files in the working folder whose names start with "pdf40-", both the copy
        // itself and the names made for single readers.
        const auto copies = [] {
            int n = 0;
            for (const auto& entry : fs::directory_iterator("rip/tmp"))
                n += entry.path().filename().string().rfind("pdf40-", 0) == 0;
            return n;
        };
        // Three conversions have run, yet one name is left: each stub deleted its own after
        // opening it, and the working copy lives until the close below.
        EXPECT_EQ(copies(), 1);
        if (c.password) {
            // The decrypted copy is its owner's alone.
            for (const auto& entry : fs::directory_iterator("rip/tmp"))
                EXPECT_EQ(entry.status().permissions() & fs::perms::all,
                          fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_EQ(Lib().close(doc), 0);
        EXPECT_EQ(copies(), 0);
    }
}

// A damaged file that can be repaired opens with the sound file's pages and renders as
// Ghostscript renders the same bytes; its first converted page prints one warning that names
// the damage. A file without a catalog still fails.
TEST_F(Pdf40Test, RepairableDocumentsOpenAndRenderAsGhostscriptRepairsThem)
{
    // The undamaged document stays open through the loop, as the one each repaired document is
    // compared with.
    intptr_t sound = 0;
    ASSERT_EQ(Open("boxes.pdf", &sound), 0);
    const auto attributes = [](intptr_t doc, int page) {
        int32_t rotation = -1;
        // Room for three boxes of four numbers: media at 0, crop at 4, bounding at 8. All values
        // go into one text, so a single comparison covers them and a failure prints both sides.
        float size[2] = {}, boxes[12] = {};
        EXPECT_EQ(Lib().attributes(doc, page, reinterpret_cast<intptr_t>(&rotation), reinterpret_cast<intptr_t>(&size[0]),
                                   reinterpret_cast<intptr_t>(&size[1]), reinterpret_cast<intptr_t>(&boxes[0]),
                                   reinterpret_cast<intptr_t>(&boxes[4]), reinterpret_cast<intptr_t>(&boxes[8])),
                  0);
        std::ostringstream text;
        text << rotation << " " << size[0] << " " << size[1];
        for (float v : boxes)
            text << " " << v;
        return text.str();
    };
    struct Case {
        const char* file;
        int result;
        const char* damage;  // null: no warning
    };
    // The damage texts are the exact words expected in the printed warning. The name "cut (1).pdf"
    // has parentheses on purpose: they have to pass through a PostScript string and come out
    // unchanged.
    for (const Case& c : {Case{"boxes.pdf", 0, nullptr}, Case{"cut (1).pdf", 0, "no cross-reference table or trailer"},
                          Case{"badxref.pdf", 0, "xref not found"}, Case{"nocatalog.pdf", 1, nullptr}}) {
        SCOPED_TRACE(c.file);
        intptr_t doc = 0;
        ASSERT_EQ(Open(c.file, &doc), c.result);
        if (c.result != 0) {
            EXPECT_EQ(doc, 0);
            // The open failed, so there is no handle to close.
            continue;
        }
        ASSERT_EQ(Lib().pageCount(doc), 3);
        for (int page = 0; page < 3; ++page) {
            SCOPED_TRACE(page);
            EXPECT_EQ(attributes(doc, page), attributes(sound, page));
            float width, height, box[4];
            int32_t rotation;
            Lib().attributes(doc, page, reinterpret_cast<intptr_t>(&rotation), reinterpret_cast<intptr_t>(&width),
                             reinterpret_cast<intptr_t>(&height), reinterpret_cast<intptr_t>(box), 0, 0);
            std::string stub;
            ASSERT_EQ(Convert(doc, page, page, false, &stub), 0);
            std::ostringstream job;
            job << "<< /PageSize [ " << width << " " << height << " ] >> setpagedevice\n1 1 scale\n" << stub
                << " showpage\n";
            // Same check as for sound files, but what the job prints is kept, since the warning is
            // part of the converted PostScript and appears only when it runs.
            const auto pages = RenderJob("repaired", job.str(), "printed.txt");
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(Difference(ReadPpm(pages[0]), RenderPdf(c.file, page + 1)), 0.0);
            for (const fs::path& p : pages)
                fs::remove(p);
            // Ghostscript prints its own notes of the repair; the warning is one line of its own.
            std::istringstream printed(ReadFile("printed.txt"));
            std::vector<std::string> warnings;
            for (std::string line; std::getline(printed, line);) {
                if (line.rfind("%%[ Warning: PDF file ", 0) == 0)
                    warnings.push_back(line);
            }
            // The damage is told once for a document, by the first page converted. Pages 2 and 3,
            // and every page of the sound file, must stay silent.
            if (!c.damage || page > 0) {
                // warnings.front() is evaluated only when the expectation fails, so never on an
                // empty vector.
                EXPECT_TRUE(warnings.empty()) << warnings.front();
                continue;
            }
            ASSERT_EQ(warnings.size(), 1u) << ReadFile("printed.txt");
            EXPECT_EQ(warnings[0], std::string("%%[ Warning: PDF file ") + c.file + " repaired (" + c.damage + ") ]%%");
        }
        EXPECT_EQ(Lib().close(doc), 0);
    }
    Lib().close(sound);
}

// The warning as the interpreter prints it: one line of the file's own name and the damage,
// a name too long for one piece of the interpreter's output cut at its start.
TEST(Pdf40WarningTest, TheDamageWarningPrintsOneLineTheShellLogs)
{
    // Long enough that the warning cannot fit into 128 bytes and the name has to be cut.
    const std::string longName(200, 'n');
    struct Case {
        std::string file, damage, printed;
    };
    // The second name holds a backslash, a closing parenthesis and a control byte. Unescaped, the
    // parenthesis would end the PostScript string early; the printed line must show all three as
    // they are. An empty `printed` marks the long name, whose output is checked by its shape.
    for (const Case& c : {Case{"/jobs/cut (1).pdf", "xref not found", "%%[ Warning: PDF file cut (1).pdf repaired (xref not found) ]%%"},
                          Case{"a\\b)\x01.pdf", "x", "%%[ Warning: PDF file a\\b)\x01.pdf repaired (x) ]%%"},
                          Case{"/jobs/" + longName + ".pdf", "no cross-reference table or trailer", ""}}) {
        SCOPED_TRACE(c.file);
        char pattern[] = "/tmp/pdf40-warning-XXXXXX";
        const fs::path dir = mkdtemp(pattern);
        WriteFile(dir / "w.ps", vq::pdf40::DamageWarning(c.file, c.damage));
        RunProgram({"gs", "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", (dir / "w.ps").string()},
                   (dir / "out.txt").string());
        const std::string printed = ReadFile(dir / "out.txt");
        // Removed before the checks, so a failing case leaves no folder behind.
        fs::remove_all(dir);
        if (!c.printed.empty()) {
            EXPECT_EQ(printed, c.printed + "\n");
            continue;
        }
        // The limit includes the line end. The name shrinks by an eighth at a time, from 204
        // characters over 179 and 157 down to 49; with "..." before it and the 73 characters
        // around it the line has 125, or 126 with its end.
        EXPECT_LT(printed.size(), 128u);
        EXPECT_EQ(printed.rfind("%%[ Warning: PDF file ...nnn", 0), 0u) << printed;
        EXPECT_NE(printed.find("nnn.pdf repaired (" + c.damage + ") ]%%\n"), std::string::npos) << printed;
    }
}

// Real PostScript from ps2write: what the EPS writer edits is there, the converter's own
// showpage is gone, and the page still renders as the document.
TEST_F(Pdf40Test, RealPostScriptIsNormalised)
{
    intptr_t doc = 0;
    ASSERT_EQ(Open("base.pdf", &doc), 0);
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        // The call takes no document: the level holds for the conversions that follow, until it is
        // set again.
        Lib().setLevel(level);
        std::string ps;
        ASSERT_EQ(Convert(doc, 0, 0, true, &ps), 0);
        // ps2write names its options in the header it writes.
        EXPECT_NE(ps.find("-dFirstPage=1 -dLastPage=1 -dLanguageLevel=" + std::to_string(level)), std::string::npos);
        const size_t box = ps.find("%%BoundingBox:");
        const size_t colours = ps.find("%%DocumentProcessColors:");
        // A missing text gives npos, the largest size_t, so the comparisons with `setup` below
        // fail for it without a check of their own.
        const size_t vars = ps.find("/PDFVars 2 dict def PDFVars/InitAll{}put");
        const size_t pdf = ps.find("/PDF 4 dict def");
        const size_t setup = ps.find("%%EndSetup\n");
        const size_t firstPage = ps.find("%%Page:");
        ASSERT_NE(box, std::string::npos);
        ASSERT_NE(colours, std::string::npos);
        ASSERT_NE(setup, std::string::npos);
        EXPECT_LT(box, setup);
        EXPECT_LT(vars, setup);
        EXPECT_LT(pdf, setup);
        // Exactly one end of setup may be there, whether ps2write wrote it or the normaliser added
        // it.
        EXPECT_EQ(ps.find("%%EndSetup", setup + 1), std::string::npos);
        const std::string dropped(vq::pdf40::PsNormalizer::kDroppableLines);
        // 11 is the length of "%%EndSetup" with its line end. The droppable lines must start right
        // there, and the first page right after them, so that dropping them takes away nothing
        // else.
        EXPECT_EQ(ps.compare(setup + 11, dropped.size(), dropped), 0);
        EXPECT_EQ(setup + 11 + dropped.size(), firstPage);
        EXPECT_EQ(ps.find("/EPS2Write false def"), std::string::npos);

        // Rendered in a page of the document's size and shown once by the caller: one page.
        const auto pages = RenderJob("real", "<< /PageSize [300 200] >> setpagedevice\n" + ps + " showpage\n");
        ASSERT_EQ(pages.size(), 1u);
        // ps2write has rewritten the page, so a few pixels may differ. Of the 150 by 100 pixels
        // fewer than 150 may do so.
        EXPECT_LT(Difference(ReadPpm(pages[0]), RenderPdf("base.pdf", 1)), 0.01);
        for (const fs::path& p : pages)
            fs::remove(p);
    }
    // A writer that refuses a block stops the conversion.
    std::string ignored;
    // Both ways of converting must report the refusal: first the PostScript streamed from
    // Ghostscript, then the stub.
    EXPECT_EQ(Convert(doc, 0, 0, true, &ignored, &Refuse), vq::pdf40::kConvertStopped);
    EXPECT_EQ(Convert(doc, 0, 0, false, &ignored, &Refuse), vq::pdf40::kConvertStopped);
    // First a range that ends before it starts, then one that reaches page index 3 of a document
    // whose indexes run from 0 to 2.
    EXPECT_EQ(Convert(doc, 1, 0, true, &ignored), vq::pdf40::kConvertBadArguments);
    EXPECT_EQ(Convert(doc, 0, 3, false, &ignored), vq::pdf40::kConvertBadArguments);
    Lib().close(doc);
}

// The normaliser gives the same text however the stream is cut into blocks.
TEST(Pdf40NormalizerTest, BlockSplitsDoNotChangeTheOutput)
{
    // Lacks a bounding box, process colours and a setup section, so the normaliser has to add all
    // three. The last line has no line end, so it is handled only by Finish.
    const std::string input =
        "%!PS-Adobe-3.0\n%%Creator: test\n%%EndComments\n%%BeginProlog\n10 dict begin\n/EPS2Write false def\n"
        "/SetPageSize true def\nend\n%%EndProlog\n%%Page: 1 1\n0 0 moveto\n%%PageTrailer\n%%Trailer\nend\n%%EOF";
    vq::pdf40::PageAttributes page;
    // Rounded to the nearest whole point by adding 0.5 and cutting: 300.4 becomes 300, and 199.6
    // becomes 200.
    page.width = 300.4f;
    page.height = 199.6f;
    auto run = [&](size_t cut) {
        std::string out;
        vq::pdf40::PsNormalizer n(page, [&](std::string_view s) {
            out.append(s);
            return true;
        });
        for (size_t at = 0; at < input.size(); at += cut)
            n.Feed(std::string_view(input).substr(at, cut));
        // Needed for any output at all here: blocks go to the sink from 64 KB on, and this text is
        // far shorter. It also handles the unfinished last line.
        n.Finish();
        return out;
    };
    const std::string whole = run(input.size());
    EXPECT_NE(whole.find("%%BoundingBox: 0 0 300 200\n%%DocumentProcessColors: Cyan Magenta Yellow Black\n"
                         "%%EndComments\n%%BeginProlog\n/PDFVars"),
              std::string::npos);
    EXPECT_NE(whole.find("/EPS2Write true def\n/SetPageSize false def\n"), std::string::npos);
    // The input has no "%%EndSetup", so an empty setup section and the droppable lines are put in
    // front of the first "%%Page:".
    EXPECT_NE(whole.find("%%EndProlog\n%%BeginSetup\n%%EndSetup\n" +
                         std::string(vq::pdf40::PsNormalizer::kDroppableLines) + "%%Page: 1 1\n"),
              std::string::npos);
    // Closes the two dictionaries that the first droppable line opens, before the trailer's own
    // "end".
    EXPECT_NE(whole.find("end end\n%%Trailer\nend\n%%EOF"), std::string::npos);
    // Cuts of 1 to 7 bytes split keywords and part them from their line ends, while 64 can put
    // several lines into one block. The reference is the whole text fed at once.
    for (size_t cut : {1, 2, 3, 7, 64})
        EXPECT_EQ(run(cut), whole) << cut;
}

// A hostile document's page may be of any size, or of none a number can say: the bounding
// box the normaliser adds holds whole points from 0 to the largest 32-bit integer.
TEST(Pdf40NormalizerTest, ThePageSizeOfAnyDocumentGivesABoundingBoxOfWholePoints)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // From 2147483648 upwards the result is the largest integer; NaN and negative sizes give 0,
    // because "greater than 0" is false for them. 2147483520 is the last float below that limit:
    // adding 0.5 rounds back to it, so it still fits. 0.5 is the smallest size that rounds up to
    // 1.
    const struct {
        float width, height;
        const char* box;
    } cases[] = {
        {612.0f, 792.4f, "0 0 612 792"},
        {1e30f, 3.4e38f, "0 0 2147483647 2147483647"},
        {inf, nan, "0 0 2147483647 0"},
        {-inf, -2.5f, "0 0 0 0"},
        {2147483520.0f, 0.5f, "0 0 2147483520 1"},
    };
    for (const auto& c : cases) {
        vq::pdf40::PageAttributes page;
        page.width = c.width;
        page.height = c.height;
        std::string out;
        vq::pdf40::PsNormalizer n(page, [&](std::string_view s) {
            out.append(s);
            return true;
        });
        // The shortest input that brings out the box, which is added when "%%EndComments" comes
        // without one before it.
        n.Feed("%!PS-Adobe-3.0\n%%EndComments\n");
        n.Finish();
        // The line end belongs to the search, so a longer number that merely starts with the right
        // digits does not match.
        EXPECT_NE(out.find(std::string("%%BoundingBox: ") + c.box + "\n"), std::string::npos) << c.box << ": " << out;
    }
}

}  // namespace

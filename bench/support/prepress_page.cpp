#include "prepress_page.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vq::bench {

namespace {

namespace fs = std::filesystem;
using vq::kz::testing::TestPage;

// Points; the page is 210 x 297 mm.
const char kPage[] = R"(%!PS
150 45 {180 mul cos exch 180 mul cos add 2 div} setscreen
/mm {72 mul 25.4 div} def
% Tint patches, 10 % to 100 %.
0 1 9 {
  /i exch def
  1 i 1 add 0.1 mul sub setgray
  15 mm i 18 mm mul add 265 mm 16 mm 16 mm rectfill
} for
% A vignette behind the headline.
<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [15 mm 0 195 mm 0]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [0.05] /C1 [0.7] /N 1 >> >>
gsave 15 mm 240 mm 180 mm 20 mm rectclip shfill grestore
% A photo-like image: broad shapes, soft shading and fine detail, 8 bits a sample.
/iw 900 def /ih 700 def
/img iw ih mul string def
0 1 ih 1 sub {
  /y exch def
  0 1 iw 1 sub {
    /x exch def
    x 0.9 mul sin y 1.3 mul cos mul 0.25 mul
    x y add 0.35 mul sin 0.15 mul add
    x 450 sub dup mul y 330 sub dup mul add sqrt 2.1 mul sin 0.2 mul add
    x 7.3 mul y 5.1 mul add sin 0.06 mul add
    x 31.7 mul sin y 23.3 mul cos mul 0.05 mul add
    0.5 add 255 mul cvi dup 0 lt {pop 0} if dup 255 gt {pop 255} if
    img y iw mul x add 3 -1 roll put
  } for
} for
gsave
  15 mm 110 mm translate 180 mm 120 mm scale
  iw ih 8 [iw 0 0 ih neg 0 ih] {img} image
grestore
% Headline, rules and body text.
0 setgray
/Helvetica-Bold findfont 28 scalefont setfont
15 mm 246 mm moveto (Spring Collection) show
0.25 setlinewidth
15 mm 105 mm moveto 195 mm 105 mm lineto stroke
15 mm 30 mm moveto 195 mm 30 mm lineto stroke
2 setlinewidth
15 mm 20 mm moveto 195 mm 20 mm lineto stroke
/Times-Roman findfont 8 scalefont setfont
0 1 21 {
  /n exch def
  15 mm 100 mm n 3.2 mm mul sub moveto
  (Pressed cotton in twelve shades, cut and sewn by hand; every piece is measured twice and checked before it leaves the floor.) show
} for
/Helvetica findfont 6 scalefont setfont
15 mm 12 mm moveto (Printed on coated stock at 150 lpi. Colours may differ from the screen.) show
showpage
)";

[[noreturn]] void give_up(const std::string& why)
{
    std::fprintf(stderr, "prepress page: %s\n", why.c_str());
    std::exit(1);
}

bool render(const fs::path& job, const fs::path& out)
{
    const std::string size = "-g" + std::to_string(vq::kz::testing::kA4Width2400) + "x" +
                             std::to_string(vq::kz::testing::kA4Height2400);
    std::vector<std::string> args = {"gs",     "-q",   "-dSAFER", "-dBATCH",
                                     "-dNOPAUSE", "-sDEVICE=pbmraw", "-r2400", size,
                                     "-o",     out.string(), job.string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A raw PBM ("P4"): width, height, then rows of ceil(width / 8) bytes, 1 = black.
TestPage load_pbm(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic;
    auto number = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        int n = 0;
        in >> n;
        return n;
    };
    TestPage page;
    page.width = number();
    page.height = number();
    in.get();  // the one white-space byte before the raster
    if (magic != "P4" || page.width <= 0 || page.height <= 0)
        give_up("Ghostscript's render " + file.string() + " is not a raw PBM file");
    page.stride = (page.width + 7) / 8;
    page.bits.resize(static_cast<size_t>(page.stride) * static_cast<size_t>(page.height));
    if (!in.read(reinterpret_cast<char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size())))
        give_up("Ghostscript's render " + file.string() + " is short");
    page.clear_padding();
    return page;
}

TestPage make_page()
{
    std::string folder_template = (fs::temp_directory_path() / "vq-prepress-XXXXXX").string();
    if (!::mkdtemp(folder_template.data()))
        give_up("no temporary folder");
    const fs::path folder = folder_template;
    const fs::path job = folder / "page.ps";
    const fs::path out = folder / "page.pbm";
    std::ofstream(job) << kPage;
    const bool rendered = render(job, out);
    TestPage page = rendered ? load_pbm(out) : TestPage{};
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!rendered)
        give_up("gs did not render the page (is Ghostscript installed?)");
    if (page.width != vq::kz::testing::kA4Width2400 || page.height != vq::kz::testing::kA4Height2400)
        give_up("Ghostscript rendered a page of another size");
    return page;
}

}  // namespace

const TestPage& prepress_page()
{
    static const TestPage page = make_page();
    return page;
}

}  // namespace vq::bench

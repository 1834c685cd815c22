/*
 * Stands in for the stitcher COM class inside the test process and really composes the pages.
 * Stitch records the XML command in a process-wide state, then a worker thread checks it, loads
 * the component bitmaps, merges them onto a canvas and writes a G4 TIFF. Sinks registered through
 * Advise hear of progress at 0, 50 and 100 percent and can stop the job. Tests choose a failure
 * mode and read the counters through the same state, which a new FakeStitcherRegistration resets.
 */
#include "fake_stitcher.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "rasterkit/dib.h"
#include "rasterkit/global_memory.h"
#include "rasterkit/image_file.h"
#include "rasterkit/rotate.h"
#include "rasterkit/tiff_image_file.h"
#include "shell/output/stitcher.h"

namespace vq::shell::test {

namespace p = vq::platform;

namespace {

constexpr int kTiffG4 = 4;

struct DibFree {
    void operator()(void* dib) const { vq::rasterkit::global_free(dib); }
};
using Dib = std::unique_ptr<void, DibFree>;

// A whole non-negative decimal number; false for anything else.
bool whole_number(const char* text, int& value)
{
    // from_chars takes no leading blanks or plus sign. "12a" fails because parsing stops before
    // the end, an overflowing number through ec, and "-5" through the sign test, although value
    // has been written by then.
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return *text && ec == std::errc() && ptr == end && value >= 0;
}

// A missing attribute counts as 0 and is accepted. On false, angle may already hold the rejected
// number, such as 45.
bool angle_of(pugi::xml_node node, int& angle)
{
    pugi::xml_attribute a = node.attribute("Rotation");
    angle = 0;
    return !a || (whole_number(a.value(), angle) && (angle == 0 || angle == 90 || angle == 180 || angle == 270));
}

// Null when the file cannot be opened or read. The image object is freed here, and the caller owns
// the bitmap.
Dib load(const char* path)
{
    QzImageFile* image = GetQzImageFile(path);
    if (!image)
        return nullptr;
    Dib dib(image->ReadImage(nullptr, nullptr, nullptr));
    FreeQzImage(image);
    return dib;
}

Dib copy(const void* dib)
{
    const size_t size = vq::rasterkit::global_size(dib);
    void* block = vq::rasterkit::global_alloc(size, false);
    if (block)
        std::memcpy(block, dib, size);
    return Dib(block);
}

// The picture's black and white exchanged (the colours stay where they are).
void make_negative(void* dib)
{
    // Rows of one bit per pixel are padded to 32 bits: a width of 32 takes 4 bytes, 33 takes 8.
    // The height may be negative in a top-down bitmap, hence the abs.
    const int32_t width = qzGetDibWidth(dib);
    const int32_t height = std::abs(qzGetDibHeight(dib));
    const size_t stride = (static_cast<size_t>(width) + 31) / 32 * 4;
    uint8_t* rows = qzGetDibBitsAddr(dib);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows + static_cast<size_t>(y) * stride;
        for (size_t i = 0; i < stride; ++i)
            row[i] = static_cast<uint8_t>(~row[i]);
        // The complement also flipped the bits beyond the width, so the padding is cleared again.
        QzImageFile::ClearPadding(row, stride, static_cast<uint32_t>(width), 1);
    }
}

// Takes the bitmap over: at angle 0 the same one comes back, otherwise a new one, and the old is
// freed on return. A failed rotation shows as null; its error code is dropped.
Dib turned(Dib dib, int angle)
{
    if (angle == 0)
        return dib;
    int error = 0;
    return Dib(qzRotate(dib.get(), angle, &error));
}

// The node is only a handle into the parsed document, so a Part must not outlive the document held
// in Run.
struct Part {
    pugi::xml_node node;
    bool isTemplate = false;
    bool negative = false;
    int x = 0, y = 0, angle = 0;
};

class FakeStitcher : public p::ObjectBase<FakeStitcher, DIStitcher> {
public:
    p::HRESULT GetTypeInfoCount(uint32_t* count) override
    {
        // No type information is offered, and the name lookup and Invoke below are refused, so
        // callers have to use the interface's methods directly.
        if (count)
            *count = 0;
        return p::S_OK;
    }
    p::HRESULT GetTypeInfo(uint32_t, p::LCID, p::ITypeInfo**) override { return p::E_NOTIMPL; }
    p::HRESULT GetIDsOfNames(const p::IID&, p::OLECHAR**, uint32_t, p::LCID, p::DISPID*) override
    {
        return p::E_NOTIMPL;
    }
    p::HRESULT Invoke(p::DISPID, const p::IID&, p::LCID, uint16_t, p::DISPPARAMS*, p::VARIANT*, p::EXCEPINFO*,
                      uint32_t*) override
    {
        return p::E_NOTIMPL;
    }

    p::HRESULT Stitch(p::BSTR command, p::BSTR* message) override
    {
        if (!message)
            return p::E_POINTER;
        *message = nullptr;
        if (!command) {
            *message = p::bstr_from_ansi("No command");
            return p::E_INVALIDARG;
        }
        // The command is stored before the failure modes are looked at, so a test can check it
        // even when the call is made to fail.
        FakeStitcherState& state = fake_stitcher_state();
        state.lastCommand = p::wide_to_ansi(p::bstr_view(command));
        if (state.mode == FakeStitcherState::FailWithoutMessage)
            return p::E_FAIL;
        if (state.mode == FakeStitcherState::FailWithMessage) {
            *message = p::bstr_from_ansi("Stitcher failed: template unreadable");
            return p::E_FAIL;
        }
        std::string error;
        bool done = false;
        // Sinks are called on this worker thread while the caller is blocked in join. A sink that
        // waits for the caller's thread would therefore hang. The join also makes it possible to
        // capture locals by reference and read them afterwards.
        std::thread worker([&] { done = Run(state, error); });
        worker.join();
        *message = p::bstr_from_ansi(done ? "OK" : error);
        return done ? p::S_OK : p::E_FAIL;
    }

    p::HRESULT Advise(IStitcherProgress* sink, int32_t* cookie) override
    {
        if (!sink || !cookie)
            return p::E_POINTER;
        // The first free slot is reused: after cookies 1 and 2, releasing 1 makes the next Advise
        // return 1 again. Cookies are the slot plus one, so 0 is never given out.
        size_t slot = 0;
        while (slot < sinks_.size() && sinks_[slot])
            ++slot;
        if (slot == sinks_.size())
            sinks_.emplace_back();
        sinks_[slot] = sink;
        *cookie = static_cast<int32_t>(slot + 1);
        ++fake_stitcher_state().advised;
        return p::S_OK;
    }

    p::HRESULT Unadvise(int32_t cookie) override
    {
        // An unknown or already released cookie changes nothing and still returns S_OK, which
        // keeps the advised count in step with the occupied slots.
        if (cookie >= 1 && static_cast<size_t>(cookie) <= sinks_.size() && sinks_[cookie - 1]) {
            sinks_[cookie - 1].reset();
            --fake_stitcher_state().advised;
        }
        return p::S_OK;
    }

private:
    // Counts calls, not stages: two sinks over three stages make 6. The first sink to answer
    // S_FALSE ends the round, and later sinks are not asked. With no sinks the job goes on.
    bool Report(FakeStitcherState& state, int percent)
    {
        for (auto& sink : sinks_) {
            if (!sink)
                continue;
            ++state.progressReports;
            if (sink->OnProgress(percent, 1) == p::S_FALSE) {
                state.stopped = true;
                return false;
            }
        }
        return true;
    }

    // Reads the command as the stitcher accepts it; false with the reason.
    static bool Read(pugi::xml_node root, std::string& operation, pugi::xml_node& result, std::vector<Part>& parts,
                     std::string& error)
    {
        operation = root.attribute("Operation").value();
        const bool doubleUp = operation == "DoubleUp";
        if (!doubleUp && operation != "TemplateDoubleUp" && operation != "DoubleBurn")
            return (error = "Unknown operation", false);
        result = root.child("Result");
        if (!result || !*result.attribute("Path").value())
            return (error = "Result path missing", false);
        int size = 0;
        // Only DoubleUp needs a size, because its canvas is created blank; the other operations
        // draw on their template.
        if (doubleUp && !(whole_number(result.attribute("Width").value(), size) && size > 0 &&
                          whole_number(result.attribute("Height").value(), size) && size > 0))
            return (error = "Result size missing", false);
        int angle = 0;
        if (!angle_of(result, angle))
            return (error = "Invalid rotation", false);
        // TemplateDoubleUp takes a template and two pages, DoubleBurn a template and one page,
        // DoubleUp two pages. Further components are ignored.
        const size_t needed = operation == "TemplateDoubleUp" ? 3 : 2;
        for (pugi::xml_node c = root.child("Component"); c && parts.size() < needed; c = c.next_sibling("Component")) {
            Part part;
            part.node = c;
            part.isTemplate = !doubleUp && parts.empty();
            // A path may be left out only where an earlier page can be repeated: the second
            // component of DoubleUp or the third of TemplateDoubleUp. The second of a template
            // operation follows the template itself, so it needs its own.
            const bool pathNeeded = parts.empty() || (!doubleUp && parts.size() == 1);
            if (pathNeeded && !*c.attribute("Path").value())
                return (error = "Component path missing", false);
            const std::string polarity = c.attribute("Polarity").as_string("Positive");
            if (polarity != "Positive" && polarity != "Negative")
                return (error = "Invalid polarity", false);
            part.negative = polarity == "Negative";
            if (!part.isTemplate) {
                pugi::xml_attribute x = c.attribute("XOffset");
                pugi::xml_attribute y = c.attribute("YOffset");
                // Offsets come as a pair or not at all; without them the page lies at 0, 0.
                if (bool(x) != bool(y) || (x && !(whole_number(x.value(), part.x) && whole_number(y.value(), part.y))))
                    return (error = "Invalid offset", false);
            }
            if (!angle_of(c, part.angle))
                return (error = "Invalid rotation", false);
            parts.push_back(part);
        }
        if (parts.size() < needed)
            return (error = "Component missing", false);
        return true;
    }

    bool Run(FakeStitcherState& state, std::string& error)
    {
        pugi::xml_document document;
        if (!document.load_string(state.lastCommand.c_str()))
            return (error = "Invalid command", false);
        std::string operation;
        pugi::xml_node result;
        std::vector<Part> parts;
        if (!Read(document.document_element(), operation, result, parts, error))
            return false;
        if (!Report(state, 0))
            return (error = "Job aborted!", false);

        // Each component's picture; one without a path shows the previous image again.
        Dib canvas;
        // Points at a bitmap owned by images. It stays valid when the vector grows, since only the
        // owning pointers move.
        const void* previous = nullptr;
        std::vector<Dib> images;
        for (const Part& part : parts) {
            const char* path = part.node.attribute("Path").value();
            Dib image = *path ? load(path) : Dib(previous ? copy(previous) : nullptr);
            if (!image)
                return (error = std::string("Cannot read ") + path, false);
            images.push_back(std::move(image));
            previous = images.back().get();
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            // All loading is finished by now, so a repeated page started from the unaltered
            // picture and gets its own polarity and rotation.
            Dib image = copy(images[i].get());
            if (parts[i].negative)
                make_negative(image.get());
            // The turn comes before the merge, so the offsets place the picture as already
            // rotated.
            image = turned(std::move(image), parts[i].angle);
            if (!image)
                return (error = "Out of memory", false);
            if (parts[i].isTemplate) {
                canvas = std::move(image);
                continue;
            }
            // Reached only for the first page of DoubleUp. The new canvas is filled with ones,
            // which AND leaves open to any ink, and takes its resolution from that page.
            if (!canvas) {
                int failure = 0;
                canvas.reset(qzCreateMonoImage(result.attribute("Width").as_int(), result.attribute("Height").as_int(),
                                               &failure, 1));
                if (!canvas)
                    return (error = "Out of memory", false);
                qzFillImage(canvas.get(), 0xFFFFFFFFu);
                qzSetDibRes(canvas.get(), qzGetDibXres(image.get()), qzGetDibYres(image.get()));
            }
            // Black is 0 in these bitmaps: AND lays the page's ink onto what is there.
            if (qzMerge(image.get(), canvas.get(), QZMERGE_AND, parts[i].x, parts[i].y) != 0)
                return (error = "Merge failed", false);
        }
        // A stop here still comes before the result file is written; one at 100 percent fails the
        // job with the file already on disk.
        if (!Report(state, 50))
            return (error = "Job aborted!", false);
        int angle = 0;
        // Read has already accepted this attribute, so the return value is not needed. The whole
        // canvas is turned after merging: Width 200 and Height 100 with Rotation 90 give a picture
        // 100 wide and 200 high.
        angle_of(result, angle);
        canvas = turned(std::move(canvas), angle);
        QzTiffImage out;
        if (!canvas || out.WriteImageFile(result.attribute("Path").value(), canvas.get(), kTiffG4, nullptr) == 0)
            return (error = "Cannot write the result", false);
        if (!Report(state, 100))
            return (error = "Job aborted!", false);
        return true;
    }

    // Indexed by cookie minus one. Released slots stay as null entries, so the other cookies keep
    // their meaning.
    std::vector<p::ComPtr<IStitcherProgress>> sinks_;
};

p::HRESULT get_fake_stitcher(const p::CLSID&, const p::IID& iid, void** object)
{
    // The temporary reference ends with this statement; the one QueryInterface adds for the caller
    // keeps the factory alive.
    return p::make_com<p::ClassFactory<FakeStitcher>>()->QueryInterface(iid, object);
}

}  // namespace

FakeStitcherState& fake_stitcher_state()
{
    // One object for the whole process. Resets assign into it, so references obtained earlier stay
    // valid.
    static FakeStitcherState state;
    return state;
}

FakeStitcherRegistration::FakeStitcherRegistration()
    : registration_(std::make_unique<p::InprocClassRegistration>(CLSID_Stitcher, &get_fake_stitcher))
{
    // Wipes the mode as well as the counters, so a test has to choose its failure mode after
    // constructing the registration.
    fake_stitcher_state() = {};
}

FakeStitcherRegistration::~FakeStitcherRegistration() = default;

}  // namespace vq::shell::test

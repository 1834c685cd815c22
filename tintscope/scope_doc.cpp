/*
 * Routes page files to three layer composers that share one ink table, and holds the display
 * settings beside them. The two list calls empty the composers, send the files through OpenLayer,
 * which chooses overview or detail by view type and by what the file holds, and finish with the
 * spot-colour lookup. The second detail is given the same files as the first, through readers of
 * its own. A changed ink drops the caches of all three composers, since they draw from the same
 * table.
 */
#include "tintscope/scope_doc.h"

#include <cctype>
#include <cstring>
#include <system_error>

#include "shell/base/spot_color.h"

namespace vq::tintscope {

namespace {

// Strips spaces alone; tabs stay, and a piece of nothing but spaces becomes empty.
std::string Trim(std::string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ')
        ++a;
    while (b > a && s[b - 1] == ' ')
        --b;
    return std::string(s.substr(a, b - a));
}

// Empty pieces are kept: "a;;b" gives three and an empty list gives one. OpenByFileLayer pairs
// files and letters by index, so dropping an empty piece would shift the later pairs.
std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(';', start);
        pieces.push_back(Trim(std::string_view(list).substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

}  // namespace

// The first character alone decides, in either case: "cyan" counts as C and gives slot 1.
int SlotOfLetter(std::string_view piece)
{
    if (piece.empty())
        return -1;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
    // K stands at index 8 of kLayerLetters, past the last slot, so the range test below would
    // refuse it.
    if (c == 'K')
        return 0;
    // strchr also matches the terminator of the string it searches, so a NUL character is ruled
    // out first.
    const char* at = c ? std::strchr(kLayerLetters, c) : nullptr;
    return at && at - kLayerLetters < kLayerSlots ? static_cast<int>(at - kLayerLetters) : -1;
}

// The composers receive inks_ here, so it must stay declared before them in the class. The colours
// are in 0x00BBGGRR order: 0xFFFF00 is cyan.
CScopeDoc::CScopeDoc()
    : overview_(inks_, true),
      detail1_(inks_, false),
      detail2_(inks_, false),
      colors_{0x000000, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xCCCCCC, 0x999999, 0x666666, 0x333333},
      spotColorPath_(shell::SpotColorFolder())
{
}

void CScopeDoc::SetNotifyTarget(JobInfoFn target)
{
    for (CLayerComposer* c : Composers())
        c->SetNotifyTarget(target);
}

void CScopeDoc::SetWarning(WarningFn warn)
{
    for (CLayerComposer* c : Composers())
        c->SetWarning(warn);
}

// Removes the layers but leaves colours, scale mode and spot-colour folder as they are.
void CScopeDoc::DeleteContents()
{
    for (CLayerComposer* c : Composers())
        c->Clear();
}

// Makes a new reader on every call, so no two composers share one. Null stands for a failed open
// and for a file without a page file alike.
std::shared_ptr<CLayerReader> CScopeDoc::OpenReader(const std::string& file, int image) const
{
    auto reader = std::make_shared<CLayerReader>();
    if (!reader->Open(file, image) || !reader->HasPageFile())
        return nullptr;
    return reader;
}

bool CScopeDoc::OpenByFileNames(const std::string& list)
{
    DeleteContents();
    const bool single = list.find(';') == std::string::npos;
    bool result = true;
    // The first failure ends the list. Layers opened before it stay, and their spot colours are
    // still looked up.
    for (const std::string& file : SplitList(list))
        if (!OpenLayer(file, AnyView, -1, single)) {
            result = false;
            break;
        }
    LookupSpotColors();
    return result;
}

bool CScopeDoc::OpenByFileLayer(const std::string& files, const std::string& letters)
{
    DeleteContents();
    const bool single = files.find(';') == std::string::npos;
    const std::vector<std::string> fileList = SplitList(files);
    const std::vector<std::string> letterList = letters.empty() ? std::vector<std::string>{} : SplitList(letters);
    bool result = true;
    for (size_t i = 0; i < fileList.size(); ++i) {
        // A file without a matching letter, or with an unknown one, is passed on with slot -1.
        const int slot = i < letterList.size() ? SlotOfLetter(letterList[i]) : -1;
        // OpenLayer stands left of the && so that it runs for the remaining files even after one
        // has failed.
        result = OpenLayer(fileList[i], AnyView, slot, single) && result;
    }
    LookupSpotColors();
    return result;
}

bool CScopeDoc::OpenLayer(const std::string& file, int viewType, int slot, bool singleFile)
{
    std::shared_ptr<CLayerReader> r = OpenReader(file, 0);
    if (!r)
        return false;
    // Decides whether the file may go to the overview when it has no view image. A file opened on
    // its own never counts, even at 8 bits.
    const bool contone = !singleFile && r->Depth() == 8 && r->ColorType() == 1;
    // Opens the file again for the second detail. A failure here is ignored: the result follows
    // the first detail.
    const auto secondDetail = [&] {
        if (auto r2 = OpenReader(file, 0))
            detail2_.AddLayer(r2, slot);
    };
    switch (viewType) {
    case View:
        return overview_.AddLayer(r, slot);
    case DetailView:
        if (!detail1_.AddLayer(r, slot))
            return false;
        secondDetail();
        return true;
    case AllView: {
        // The overview is tried for contone files only, the detail for all; one success is enough.
        bool result = contone && overview_.AddLayer(r, slot);
        if (detail1_.AddLayer(r, slot)) {
            result = true;
            secondDetail();
        }
        return result;
    }
    default:
        // Image 0 goes to the details and image 1 to the overview. If image 1 cannot be opened,
        // the layer still counts as opened.
        if (r->HasViewImage()) {
            if (!detail1_.AddLayer(r, slot))
                return false;
            secondDetail();
            if (auto r3 = OpenReader(file, 1))
                overview_.AddLayer(r3, slot);
            return true;
        }
        if (contone)
            return overview_.AddLayer(r, slot);
        if (!detail1_.AddLayer(r, slot))
            return false;
        secondDetail();
        return true;
    }
}

// The first detail answers for both details; AnyView and AllView give 0.
unsigned CScopeDoc::LayerMask(int viewType) const
{
    if (viewType == View)
        return overview_.LayerMask();
    if (viewType == DetailView)
        return detail1_.LayerMask();
    return 0;
}

bool CScopeDoc::IsLayerEnabled(int slot) const
{
    return overview_.IsLayerEnabled(slot) || detail1_.IsLayerEnabled(slot) || detail2_.IsLayerEnabled(slot);
}

bool CScopeDoc::SetLayerEnabled(int slot, bool enabled)
{
    bool changed = false;
    // The call comes before the ||, or the first composer that changed would keep the others from
    // being set. ArrangeLayers relies on the same order.
    for (CLayerComposer* c : Composers())
        changed = c->SetLayerEnabled(slot, enabled) || changed;
    return changed;
}

std::string CScopeDoc::LayerFileName(int viewType, int slot) const
{
    if (viewType == View)
        return overview_.FilePath(slot);
    if (viewType == DetailView)
        return detail1_.FilePath(slot);
    return {};
}

std::string CScopeDoc::LayerJobName(int viewType, int slot) const
{
    if (viewType == View)
        return overview_.JobName(slot);
    if (viewType == DetailView)
        return detail1_.JobName(slot);
    return {};
}

std::string CScopeDoc::ColorName(int slot, int view) const
{
    switch (view) {
    case 0:
        return overview_.ColorName(slot);
    case 1:
        return detail1_.ColorName(slot);
    case 2:
        return detail2_.ColorName(slot);
    default:
        return {};
    }
}

bool CScopeDoc::ArrangeLayers(int viewType, const std::vector<int>& order)
{
    bool changed = false;
    if (viewType == View || viewType == AnyView || viewType == AllView)
        changed = overview_.Arrange(order) || changed;
    if (viewType == DetailView || viewType == AnyView || viewType == AllView) {
        changed = detail1_.Arrange(order) || changed;
        changed = detail2_.Arrange(order) || changed;
    }
    return changed;
}

uint32_t CScopeDoc::LayerColor(int slot) const
{
    return slot >= 0 && slot < kLayerSlots ? colors_[static_cast<size_t>(slot)] : 0;
}

void CScopeDoc::SetLayerColor(int slot, uint32_t colorref)
{
    if (slot < 0 || slot >= kLayerSlots)
        return;
    // The colour is stored even when the ink table reports no change; the caches are dropped only
    // when it does report one.
    colors_[static_cast<size_t>(slot)] = colorref;
    if (inks_.SetLayerColor(slot, colorref))
        for (CLayerComposer* c : Composers())
            c->DropCache();
}

int CScopeDoc::SetScaleMode(int mode)
{
    // A mode outside 0..3 is ignored, and the returned value tells the caller which mode is in
    // force.
    if (mode >= 0 && mode <= 3)
        scaleMode_ = mode;
    return scaleMode_;
}

bool CScopeDoc::SetSpotColorPath(const std::string& path)
{
    bool taken = true;
    if (path.empty()) {
        spotColorPath_ = shell::SpotColorFolder();
    } else {
        std::error_code ec;
        // The error_code form does not throw; a path that cannot be examined counts as missing and
        // the old folder stays.
        taken = std::filesystem::exists(path, ec);
        if (taken)
            spotColorPath_ = path;
    }
    LookupSpotColors();
    return taken;
}

void CScopeDoc::LookupSpotColors()
{
    const unsigned viewMask = overview_.LayerMask();
    // The overview's colour names are used when it has layers, otherwise the first detail's.
    const CLayerComposer& names = viewMask ? overview_ : detail1_;
    const unsigned mask = viewMask ? viewMask : detail1_.LayerMask();
    // Slots 0 to 3 are the process inks, so a mask such as 0x0F has nothing to look up.
    if ((mask >> 4) == 0)
        return;
    // The shifted mask ends the loop after the highest layer in use: 0x3F visits slots 4 and 5,
    // and at slot 6 the shift gives 0. A slot whose name yields no colour keeps the one it had.
    for (int slot = 4; slot < kLayerSlots && (mask >> slot) != 0; ++slot) {
        // The shared reader refuses a name that would leave the folder.
        if (const auto color = shell::LookupSpotColor(names.ColorName(slot), spotColorPath_))
            SetLayerColor(slot, *color);
    }
}

}  // namespace vq::tintscope

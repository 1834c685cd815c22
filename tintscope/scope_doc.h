// CScopeDoc: the layer set of one preview: three composers (overview, first and second
// detail) over one ink table of its own, the routing of opened files to them and their
// slots, and the display colours of spot layers from spot-colour files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tintscope/ink_table.h"
#include "tintscope/layer_composer.h"

namespace vq::tintscope {

enum ViewType { View = 0, DetailView = 1, AnyView = 2, AllView = 3 };

// Letter i names slot i; "K" names slot 0 too.
inline constexpr const char* kLayerLetters = "BCMY1234K";
// The slot of a ";"-list piece of letters; -1 for none.
int SlotOfLetter(std::string_view piece);

class CScopeDoc {
public:
    CScopeDoc();
    CScopeDoc(const CScopeDoc&) = delete;
    CScopeDoc& operator=(const CScopeDoc&) = delete;

    // Page reports of the composers and the message boxes, to the control's owner.
    void SetNotifyTarget(JobInfoFn target);
    void SetWarning(WarningFn warn);

    bool OpenByFileNames(const std::string& list);
    bool OpenByFileLayer(const std::string& files, const std::string& letters);
    bool OpenLayer(const std::string& file, int viewType, int slot, bool singleFile);
    void DeleteContents();

    unsigned LayerMask(int viewType) const;
    bool IsLayerEnabled(int slot) const;
    bool SetLayerEnabled(int slot, bool enabled);
    std::string LayerFileName(int viewType, int slot) const;
    std::string LayerJobName(int viewType, int slot) const;
    std::string ColorName(int slot, int view) const;
    bool ArrangeLayers(int viewType, const std::vector<int>& order);

    // The stored display colour (0x00BBGGRR) of a slot, and setting it (slots 0..7).
    uint32_t LayerColor(int slot) const;
    void SetLayerColor(int slot, uint32_t colorref);
    void SetNegate(bool negate) { negate_ = negate; }
    bool Negate() const { return negate_; }
    void SetBackColor(uint32_t colorref) { backColor_ = colorref; }
    uint32_t BackColor() const { return backColor_; }
    int SetScaleMode(int mode);
    int ScaleMode() const { return scaleMode_; }

    // The spot-colour folder: empty means the data root's; a path that does not exist is
    // not taken. The colours are looked up again in every case.
    // Takes the folder (empty: the default) and looks the spot colours up again; false when
    // no file or folder of that name exists, which leaves the folder in use.
    bool SetSpotColorPath(const std::string& path);
    const std::filesystem::path& SpotColorPath() const { return spotColorPath_; }
    void LookupSpotColors();

    CLayerComposer& Overview() { return overview_; }
    CLayerComposer& Detail1() { return detail1_; }
    CLayerComposer& Detail2() { return detail2_; }
    const InkTable& Inks() const { return inks_; }

private:
    std::array<CLayerComposer*, 3> Composers() { return {&overview_, &detail1_, &detail2_}; }
    std::shared_ptr<CLayerReader> OpenReader(const std::string& file, int image) const;

    InkTable inks_;
    CLayerComposer overview_;
    CLayerComposer detail1_;
    CLayerComposer detail2_;
    std::array<uint32_t, kLayerSlots> colors_;
    std::filesystem::path spotColorPath_;
    int scaleMode_ = 0;
    bool negate_ = false;
    uint32_t backColor_ = 0x00808080;
};

}  // namespace vq::tintscope

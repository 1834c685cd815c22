// CPageInfoDlg: what the "Page Info" window shows of one page, without the window: the
// texts, visibility and lists of its controls for a copy of the page, the size and
// resolution in the units the operator chose (kept in the registry for every later page),
// and the two copy counts the operator may change. The window in ui/ mirrors it; the output
// monitor runs one per selected page and reads the counts back (GetCopies).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/output/output_dlg.h"

namespace vq::shell {

class Page;

enum PageInfoControl : int {
    IDC_INFO_NEXT = 1,
    IDC_INFO_CLOSE = 2,
    IDC_INFO_UNITS = 165,
    IDC_INFO_COMPONENTS = 166,
    IDC_INFO_WIDTH = 167,
    IDC_INFO_DEPTH = 168,
    IDC_INFO_XRES = 169,
    IDC_INFO_YRES = 170,
    IDC_INFO_LAYER = 171,
    IDC_INFO_PSET = 172,
    IDC_INFO_FILE_NAME = 173,
    IDC_INFO_FILE_SIZE = 174,
    IDC_INFO_STATUS = 175,
    IDC_INFO_COMPONENT_TIME = 177,
    IDC_INFO_RATIO = 196,
    IDC_INFO_JOB_ID = 203,
    IDC_INFO_PAGE = 206,
    IDC_INFO_TYPE = 344,
    IDC_INFO_DEVICE = 406,
    IDC_INFO_COPIES_DONE = 515,
    IDC_INFO_COPIES_WANTED = 516,
    IDC_INFO_PSET_LABEL = 575,
    IDC_INFO_UNITS_LABEL = 577,
    IDC_INFO_WIDTH_LABEL = 578,
    IDC_INFO_DEPTH_LABEL = 579,
    IDC_INFO_RES_LABEL = 580,
    IDC_INFO_HORIZONTAL_LABEL = 581,
    IDC_INFO_VERTICAL_LABEL = 582,
    IDC_INFO_RATIO_LABEL = 584,
    IDC_INFO_CREATED = 586,
    IDC_INFO_NAME = 587,
    IDC_INFO_PAGE_LABEL = 588,
    IDC_INFO_RES_UNITS = 592,
};

// Size units of combo 165 and resolution units of combo 592, by index.
enum PageInfoSizeUnits : int { UNITS_PIXELS, UNITS_INCHES, UNITS_MILLIMETERS, UNITS_CENTIMETERS, UNITS_POINTS, UNITS_PICAS };
enum PageInfoResUnits : int { RES_UNITS_DPI, RES_UNITS_DPCM, RES_UNITS_DPMM };

class CPageInfoDlg {
public:
    CPageInfoDlg();
    ~CPageInfoDlg();
    CPageInfoDlg(const CPageInfoDlg&) = delete;
    CPageInfoDlg& operator=(const CPageInfoDlg&) = delete;

    // The dialog works on its own copy of the page.
    void SetPage(const Page& page);
    // From the copy (with the operator's edits once closed); 0 without a page.
    int GetCopies(int& wanted, int& done) const;

    // Set before the window opens: the last of the selected pages offers only "&Close".
    bool m_bLastPage = false;

    void OnInitDialog();
    void OnUnitsChange(int index);
    void OnResUnitsChange(int index);
    void OnComponentChange(int index);
    // "&Next" and "&Close" both keep the counts the operator typed (the texts of 516 and 515).
    void StoreCopies(const std::string& wanted, const std::string& done);

    const ControlState& Control(int control) { return m_controls[control]; }
    const std::vector<std::string>& Items(int control) { return m_items[control]; }

    // A length of `pixels` at `resolution` dots per inch in the units; empty without a resolution.
    static std::string SizeText(int pixels, double resolution, int units);
    static std::string ResolutionText(double resolution, int units);
    // The type of a page file as the dialog names it, with a fax file's body coding.
    static std::string TypeText(int fileType, int compression);

private:
    void ShowPage();
    void ShowSize();
    void ShowResolution();
    void Set(int control, const std::string& text);
    void Show(int control, bool visible);
    bool IsRecipe() const;

    std::unique_ptr<Page> m_pClone;
    std::unique_ptr<Page> m_pShown;
    std::map<int, ControlState> m_controls;
    std::map<int, std::vector<std::string>> m_items;
};

}  // namespace vq::shell

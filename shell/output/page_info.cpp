/*
 * Fills the control states of a page information window from a private copy of one page, and
 * refreshes them as the operator picks units or a component of a recipe. SetPage comes before
 * OnInitDialog, which restores the remembered units and builds the texts; the change handlers rely
 * on both. Two pages are held: m_pClone is the page itself and takes the edited copy counts, while
 * m_pShown is what the detail fields describe, either a duplicate of the clone or one of its sub
 * pages.
 */
#include "shell/output/page_info.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shell/base/registry_settings.h"
#include "shell/output/output_strings.h"
#include "shell/output/page.h"
#include "shell/output/page_marks.h"

namespace vq::shell {

namespace {

// The order must match PageInfoSizeUnits, since an index into this list is used as the enum value.
// The words are also what the registry stores, so a renamed entry no longer matches an older
// setting.
const std::vector<std::string> kSizeUnits = {"Pixels", "Inches", "Millimeters", "Centimeters", "Points", "Picas"};
const std::vector<std::string> kResUnits = {"dpi", "dpcm", "dpmm"};

// Half away from zero, as the dialog has always rounded.
long RoundAway(double value)
{
    // The cast cuts toward zero, so half is added to the magnitude and the sign put back
    // afterwards: -2.5 becomes 3.0 and then -3.
    const long whole = static_cast<long>(std::fabs(value) + 0.5);
    return value < 0 ? -whole : whole;
}

std::string Printf(const char* format, auto... values)
{
    // Texts longer than 63 characters are cut. Formats from output_string also pass through here,
    // so their conversions must match the argument types.
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Hundredths as "whole.hh"; the sign goes with the whole part.
std::string Hundredths(double value)
{
    // The sign comes from the rounded number, so -0.001 reads "0.00". It is printed apart from the
    // whole part because -50 / 100 is 0, and -0.5 would otherwise lose its minus.
    const long v = RoundAway(value * 100);
    const long magnitude = std::labs(v);
    return Printf("%s%ld.%02ld", v < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

int IndexOf(const std::vector<std::string>& items, const std::string& text)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == text)
            return static_cast<int>(i);
    // A setting that is missing or unknown selects the first entry, pixels or dpi.
    return 0;
}

}  // namespace

CPageInfoDlg::CPageInfoDlg()
{
    m_items[IDC_INFO_UNITS] = kSizeUnits;
    m_items[IDC_INFO_RES_UNITS] = kResUnits;
}

// Defined here, where Page is a complete type; the header only declares it, and the unique_ptr
// members need the full type to delete it.
CPageInfoDlg::~CPageInfoDlg() = default;

void CPageInfoDlg::SetPage(const Page& page)
{
    m_pClone.reset(page.Clone());
}

int CPageInfoDlg::GetCopies(int& wanted, int& done) const
{
    // Without a page both counts keep the values the caller put in them.
    if (!m_pClone)
        return 0;
    wanted = m_pClone->GetImage().GetNoCopies();
    done = m_pClone->GetImage().GetCtCopies();
    return 1;
}

void CPageInfoDlg::Set(int control, const std::string& text)
{
    m_controls[control].text = text;
}

void CPageInfoDlg::Show(int control, bool visible)
{
    m_controls[control].visible = visible;
}

bool CPageInfoDlg::IsRecipe() const
{
    // Asks about the page being shown, not the clone: once a component is picked, a recipe's
    // window is treated by that component's own type.
    return m_pShown && m_pShown->GetFileType() == PAGE_TYPE_RECIPE;
}

std::string CPageInfoDlg::SizeText(int pixels, double resolution, int units)
{
    // Written as a negated comparison so that a NaN resolution is turned away together with zero
    // and negative ones.
    if (!(resolution > 0))
        return {};
    const double inches = pixels / resolution;
    switch (units) {
    case UNITS_INCHES: return Hundredths(inches);
    case UNITS_MILLIMETERS: return Hundredths(inches * 25.4);
    case UNITS_CENTIMETERS: return Hundredths(inches * 2.54);
    case UNITS_POINTS: return Printf("%ld", RoundAway(pixels * 72.0 / resolution));
    case UNITS_PICAS: {
        // Rounded to whole points before the split, so the remainder stays below 12. For 1040
        // pixels at 300 dpi, 249.6 becomes 250 points, which is "20p10".
        const long points = RoundAway(pixels * 72.0 / resolution);
        return Printf("%ldp%ld", points / 12, points % 12);
    }
    default: return Printf("%ld", static_cast<long>(pixels));
    }
}

std::string CPageInfoDlg::ResolutionText(double resolution, int units)
{
    // The resolution comes in per inch and is divided down: 300 dpi reads "118.11" per centimeter
    // and "11.81" per millimeter. An unknown unit leaves it per inch.
    const double divisor = units == RES_UNITS_DPCM ? 2.54 : units == RES_UNITS_DPMM ? 25.4 : 1.0;
    return Printf("%0.2f", resolution / divisor);
}

std::string CPageInfoDlg::TypeText(int fileType, int compression)
{
    // The compression matters for fax files only, which have an unknown text of their own; other
    // types are named by file type alone.
    unsigned id = IDS_INFO_TYPE_UNKNOWN;
    if (fileType == PAGE_TYPE_FAX) {
        switch (compression) {
        case -1: id = IDS_INFO_TYPE_FAX_UNCOMPRESSED; break;
        case 7: id = IDS_INFO_TYPE_FAX_HQN; break;
        case 1000: id = IDS_INFO_TYPE_FAX_SQZ; break;
        case 2000: id = IDS_INFO_TYPE_FAX_G4; break;
        case 2001: id = IDS_INFO_TYPE_FAX_JBIG; break;
        case 2002: id = IDS_INFO_TYPE_FAX_G3; break;
        case 2003: id = IDS_INFO_TYPE_FAX_PACKBITS; break;
        case 3000: id = IDS_INFO_TYPE_FAX_VBIT; break;
        default: id = IDS_INFO_TYPE_FAX_UNKNOWN; break;
        }
    } else if (fileType == PAGE_TYPE_TIFF) {
        id = IDS_INFO_TYPE_TIFF;
    } else if (fileType == PAGE_TYPE_PGB) {
        id = IDS_INFO_TYPE_PGB;
    } else if (fileType == PAGE_TYPE_RECIPE) {
        id = IDS_INFO_TYPE_RECIPE;
    }
    return output_string(id);
}

void CPageInfoDlg::OnInitDialog()
{
    std::string units, resUnits;
    ShellRegGetString(nullptr, "Units", units, "");
    ShellRegGetString(nullptr, "ResUnits", resUnits, "");
    // The registry holds the unit's name, as the change handlers write it, so it is turned back
    // into a list index here.
    m_controls[IDC_INFO_UNITS].value = IndexOf(kSizeUnits, units);
    m_controls[IDC_INFO_RES_UNITS].value = IndexOf(kResUnits, resUnits);
    // The last page offers "&Close" where "&Next" was.
    Show(IDC_INFO_NEXT, !m_bLastPage);
    if (!m_pClone)
        return;
    Set(IDC_INFO_NAME, m_pClone->GetName());
    Set(IDC_INFO_CREATED, COutputDlg::LogTime(m_pClone->GetCreated()));
    // Asked of the clone directly, because IsRecipe looks at m_pShown, which is not set until
    // further down.
    const bool recipe = m_pClone->GetFileType() == PAGE_TYPE_RECIPE;
    for (int control : {IDC_INFO_PAGE_LABEL, IDC_INFO_COMPONENT_TIME, IDC_INFO_COMPONENTS})
        Show(control, recipe);
    std::vector<std::string>& components = m_items[IDC_INFO_COMPONENTS];
    components.clear();
    if (recipe) {
        // The recipe itself takes entry 0, so sub page i stands at entry i + 1; OnComponentChange
        // undoes that shift.
        components.push_back(output_string(IDS_INFO_RECIPE));
        for (int i = 0; i < m_pClone->SubPageCount(); ++i) {
            Page component;
            m_pClone->GetSubPage(&component, i);
            components.push_back(component.GetName());
        }
        m_controls[IDC_INFO_COMPONENTS].value = 0;
    }
    // A separate copy, so that picking a component can replace it and leave m_pClone whole.
    m_pShown = std::make_unique<Page>(*m_pClone);
    ShowPage();
    // What the page was marked with for the operator, as the queue view shows it.
    const std::string marks = PageMarksText(m_pClone->GetMarks());
    Set(IDC_INFO_STATUS, m_pClone->GetStatusText() + (marks.empty() ? "" : " (" + marks + ")") + "\n" +
                             COutputDlg::LogTime(m_pClone->GetStatusTime()));
    Set(IDC_INFO_COPIES_WANTED, std::to_string(m_pClone->GetImage().GetNoCopies()));
    Set(IDC_INFO_COPIES_DONE, std::to_string(m_pClone->GetImage().GetCtCopies()));
}

void CPageInfoDlg::ShowPage()
{
    if (!m_pClone || !m_pShown)
        return;
    const Page& page = *m_pShown;
    const bool recipe = IsRecipe();
    // A recipe has its size, resolution, setup and ratio fields hidden, yet their texts are still
    // set below; a component brings them back into view.
    for (int control : {IDC_INFO_UNITS_LABEL, IDC_INFO_UNITS, IDC_INFO_WIDTH_LABEL, IDC_INFO_WIDTH, IDC_INFO_DEPTH_LABEL,
                        IDC_INFO_DEPTH, IDC_INFO_RES_LABEL, IDC_INFO_RES_UNITS, IDC_INFO_XRES, IDC_INFO_HORIZONTAL_LABEL,
                        IDC_INFO_YRES, IDC_INFO_VERTICAL_LABEL, IDC_INFO_PSET_LABEL, IDC_INFO_PSET,
                        IDC_INFO_RATIO_LABEL, IDC_INFO_RATIO})
        Show(control, !recipe);
    Set(IDC_INFO_FILE_NAME, page.GetOutputPath());
    ShowSize();
    ShowResolution();
    const harness::CAPageImage& image = page.GetImage();
    Set(IDC_INFO_JOB_ID, std::to_string(image.GetJobNumber()));
    Set(IDC_INFO_PAGE, page.GetNumberOfPages() < 1
                               ? Printf(output_string(IDS_INFO_PAGE_OF_MULTI), image.GetPageNumber())
                               : Printf(output_string(IDS_INFO_PAGE_OF), image.GetPageNumber(), page.GetNumberOfPages()));
    Set(IDC_INFO_LAYER, m_pClone->GetColorName());
    Set(IDC_INFO_DEVICE, page.GetDevice());
    Set(IDC_INFO_PSET, page.GetSetup().empty() || page.GetFileType() == PAGE_TYPE_FAX
                           ? std::to_string(page.GetSetupNumber())
                           : page.GetSetup());
    Set(IDC_INFO_FILE_SIZE, std::to_string(page.GetFileSize()));
    // Bytes of the uncompressed image at one bit per dot: 8000 by 10000 gives 10,000,000, so a
    // file of 1,000,000 bytes has ratio 10. The cast comes first to keep the product out of int
    // range trouble.
    const double raw = static_cast<double>(page.m_nDataWidth) * page.m_nImageHeight / 8;
    Set(IDC_INFO_RATIO, raw > 0 && page.GetFileSize() > 0
                            ? Printf(output_string(IDS_INFO_RATIO), raw / static_cast<double>(page.GetFileSize()))
                            : std::string());
    Set(IDC_INFO_TYPE, TypeText(page.GetFileType(), image.GetPluginDecompression()));
}

void CPageInfoDlg::ShowSize()
{
    if (!m_pShown)
        return;
    const int units = m_controls[IDC_INFO_UNITS].value;
    // Both resolutions must be known, otherwise both lengths stay blank, even in pixels. Each
    // length then uses the resolution of its own axis.
    const bool resolved = m_pShown->m_dXResolution > 0 && m_pShown->m_dYResolution > 0;
    Set(IDC_INFO_WIDTH, resolved ? SizeText(m_pShown->m_nImageWidth, m_pShown->m_dXResolution, units) : "");
    Set(IDC_INFO_DEPTH, resolved ? SizeText(m_pShown->m_nImageHeight, m_pShown->m_dYResolution, units) : "");
}

void CPageInfoDlg::ShowResolution()
{
    if (!m_pShown)
        return;
    const int units = m_controls[IDC_INFO_RES_UNITS].value;
    Set(IDC_INFO_XRES, ResolutionText(m_pShown->m_dXResolution, units));
    Set(IDC_INFO_YRES, ResolutionText(m_pShown->m_dYResolution, units));
}

void CPageInfoDlg::OnUnitsChange(int index)
{
    // An index outside the list, such as -1 for no selection, counts as pixels, so the registry
    // only ever gets a name from the list.
    const int units = index < 0 || index >= static_cast<int>(kSizeUnits.size()) ? 0 : index;
    m_controls[IDC_INFO_UNITS].value = units;
    ShellRegSetString(nullptr, "Units", kSizeUnits[static_cast<size_t>(units)].c_str());
    ShowSize();
}

void CPageInfoDlg::OnResUnitsChange(int index)
{
    const int units = index < 0 || index >= static_cast<int>(kResUnits.size()) ? 0 : index;
    m_controls[IDC_INFO_RES_UNITS].value = units;
    ShellRegSetString(nullptr, "ResUnits", kResUnits[static_cast<size_t>(units)].c_str());
    ShowResolution();
}

void CPageInfoDlg::OnComponentChange(int index)
{
    if (!m_pClone)
        return;
    m_controls[IDC_INFO_COMPONENTS].value = index;
    // Entry 3 shows sub page 2. Entry 0, or one past the end, shows the whole page again and
    // clears the component time.
    if (index >= 1 && index <= m_pClone->SubPageCount()) {
        m_pShown = std::make_unique<Page>();
        m_pClone->GetSubPage(m_pShown.get(), index - 1);
        Set(IDC_INFO_COMPONENT_TIME, COutputDlg::LogTime(m_pShown->GetCreated()));
    } else {
        m_pShown = std::make_unique<Page>(*m_pClone);
        Set(IDC_INFO_COMPONENT_TIME, "");
    }
    ShowPage();
}

void CPageInfoDlg::StoreCopies(const std::string& wanted, const std::string& done)
{
    if (!m_pClone)
        return;
    // Text that does not start with a number counts as 0, and anything after the digits is
    // ignored, so "12x" is 12.
    m_pClone->SetCopies(static_cast<int>(std::strtol(wanted.c_str(), nullptr, 10)),
                        static_cast<int>(std::strtol(done.c_str(), nullptr, 10)));
}

}  // namespace vq::shell

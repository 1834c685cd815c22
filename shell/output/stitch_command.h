// The stitch command and the stitching dialog's saved state: the fields of the Image
// Stitching dialog, the number check of its fields, and the two XML texts written when the
// operator confirms (both byte-exact: line feeds only, fixed indents and attribute order).
#pragma once

#include <cstdint>
#include <string>

namespace vq::shell {

class CAXMLParser;

enum StitchOperation : int { STITCH_DOUBLE_UP = 0, STITCH_TEMPLATE_DOUBLE_UP = 1, STITCH_DOUBLE_BURN = 2 };

// The keyword of an operation in the command, and its text in the dialog; "" out of range.
const char* StitchOperationKeyword(int operation);
const char* StitchOperationText(int operation);
// The four rotation texts of the dialog, "0 degrees" to "270 degrees".
const char* StitchRotationText(int index);

// Messages of the dialog.
inline constexpr unsigned IDS_STITCH_STATE_RESTORE_FAILED = 61692;
inline constexpr unsigned IDS_STITCH_MEASUREMENT_NOTE = 61695;
inline constexpr unsigned IDS_STITCH_INVALID_NUMBER = 61697;
inline constexpr unsigned IDS_STITCH_NO_TEMPLATE = 104;
inline constexpr unsigned IDS_STITCH_INVALID_TEMPLATE = 33108;  // "Invalid Template File: %1"
const char* StitchDialogString(unsigned id);

// A field's number: trimmed, leading zeros dropped, then it must read back identically, so
// signs other than a leading minus, inner spaces, exponents and values beyond 32 bits are
// refused. ParseNonNegative also refuses numbers below 0.
bool ParseDecimal(const std::string& text, int32_t& value);
bool ParseNonNegative(const std::string& text, int32_t& value);

// The dialog's fields, as texts, with their values at construction.
struct StitchDialogFields {
    int m_OperType = -1;
    std::string m_OperText;  // the operation text a restored state named
    std::string m_PathName;
    std::string m_TempPol = "Positive";
    std::string m_ManWidth = "0";
    std::string m_ManHeight = "0";
    std::string m_InPol = "Positive";
    std::string m_csRes;
    std::string m_FirstDown = "0";
    std::string m_FirstOver = "0";
    std::string m_SecondDown = "0";
    std::string m_strInRotation = "0 degrees";
};

// What OK writes: 0 with both texts, else the id of the message to show (61697 for a bad
// number, 104 for a template operation without template); the fields are rewritten in
// canonical form as far as the check got. Polarity indexes: 1 "Negative", else "Positive".
unsigned AcceptStitchDialog(StitchDialogFields& fields, int rotationIndex, int templatePolarityIndex,
                            int incomingPolarityIndex, std::string& command, std::string& state);

// The dialog-state text of the fields (operation text from m_OperType).
std::string StitchDialogStateText(const StitchDialogFields& fields);

// Reads a saved dialog state by attribute name (a missing one reads as empty). False for
// an empty text; false with `parseError` set when the text is no XML. The template path
// is taken as it stands: the dialog checks it.
// A failure inside the XML classes is raised (platform::ComError).
bool ReadStitchDialogState(const std::string& text, StitchDialogFields& fields, bool& parseError);
bool ReadStitchDialogState(CAXMLParser& parser, const std::string& text, StitchDialogFields& fields,
                           bool& parseError);

// The command completed for one page through `parser`: the n-th Component (n = 1 for
// "DoubleUp", 2 for the template operations) and the first Result get their Path; the
// document's text. "" for an operation that is not exactly one of the three keywords; ""
// with a message to the operator for a text that does not parse or a failure inside the
// XML classes.
std::string CompleteStitchCommandText(CAXMLParser& parser, const std::string& command, const std::string& sourcePath,
                                      const std::string& resultPath);

}  // namespace vq::shell

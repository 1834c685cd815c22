// The output monitor's texts for remote jobs, by string id.
#pragma once

namespace vq::shell {

// Holds the texts as constants, most of them templates whose %1, %2 and %3 are numbered inserts,
// so callers must pass the arguments in that order.
inline constexpr char kTextJobStatusTime[] = "%X %x";                           // 32975
// The doubled tab leaves the third column empty, so %2 lands in the fourth, where the error line
// below has its %3.
inline constexpr char kTextProcessingLine[] = "%1\tProcessing\t\t%2\r\n";         // 32992
inline constexpr char kTextInvalidImager[] = "Invalid imager device name";       // 32993
inline constexpr char kTextProcessErrorLine[] = "%1\tProcess error\t%2\t%3\r\n";  // 32994
inline constexpr char kTextWrongRead[] = "Wrong Read";                          // 32998
inline constexpr char kTextJobCancelled[] = "JobCancelled";                      // 33001
inline constexpr char kTextErrorMoveFailed[] = "Unable to move job '%1' to Error Queue '%2': %3\r\n";  // 33066
inline constexpr char kTextErrorMoved[] = "Moved job '%1' file to Error Queue as '%2'\r\n";            // 33067
inline constexpr char kTextOutsideJobFolders[] = "File outside the job folders";

}  // namespace vq::shell

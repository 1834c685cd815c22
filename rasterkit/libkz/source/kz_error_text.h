// Error texts of errno values, shared by the block functions and the stream utilities.
#pragma once

// The platform's text for a known code, else "Unknown error code, #<code>"; the text lives
// as long as the process.
const char* kz_error_text(int code);

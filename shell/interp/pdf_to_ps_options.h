// The conversion options handed with every PDF-to-PostScript conversion: their defaults,
// the template that names them, and how a filterpdf dictionary sets them.
#pragma once

#include "harness/plugin_dictionary.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/interp/cpsi_abi.h"

namespace vq::shell {

// The process-wide template of the option keys (built on first use).
const harness::CAPluginDictionary& PdfToPSOptionsDictionary();

// The defaults, with the always-0 cancel callback.
PdfToPSOptions DefaultPdfToPSOptions();

// Every key of the template that the dictionary holds with the key's type (an integer
// also sets a float) goes into the options; anything else is left alone.
void LoadPdfToPSOptions(const PSValue* dictionary, PdfToPSOptions& options);

// The cancel callback: never cancels.
int NeverCancel(void* context);

}  // namespace vq::shell

// The null recorder: a plug-in module that stands in for a recorder until the output
// plug-ins exist, so that a page can be imaged through the harness end to end. It offers
// one roll-fed device type, accepts every page, counts the lines it is given and hashes
// them (RasterHash: FNV-1a over 32-bit words in lanes, over each line's DataWidth / 8 bytes
// per plane, in band order), and reports both as a log message when the page closes:
//   "null recorder: page N: L lines of B bytes, FNV-1a 0x<16 hex digits>"
// with " (aborted)" added for an aborted page. It images nothing.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "harness/raster_hash.h"
#include "plugins/framework/plugin_protocol.h"

namespace {

namespace p = vq::plugin;

struct Page {
    int32_t number = 0;
    int64_t lines = 0;
    size_t lineBytes = 0;
    vq::harness::RasterHash hash;
};

// The harness calls one plug-in under one lock: no two calls meet here.
Page page;
int32_t pagesOpened = 0;
std::string message;

void raise_log(p::PluginContext* ctx, const std::string& text)
{
    message = text;
    ctx->pendingKind = p::MESSAGE_LOG;
    ctx->messageFlag = 2;
}

void describe(p::deviceCapabilities* caps, p::deviceConfig* config)
{
    if (caps) {
        *caps = {};
        caps->version = 3;
        std::strncpy(caps->typeName, "Null Recorder", sizeof caps->typeName - 1);
        caps->kindWord = 0x8220;  // roll-fed capstan
        caps->xCount = 1;
        caps->xResolutions[0] = 2400;
        caps->yCount = 1;
        caps->yResolutions[0] = 2400;
        caps->maxWidth = 14.0f;
        caps->maxLength = 0.0f;
        caps->deviceFlags[1] = 1u << 24;  // one supply cassette
    }
    if (config) {
        *config = {};
        config->version = 1;
        config->defaultXResolution = 2400;
        config->defaultYResolution = 2400;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int16_t PLUGIN(int16_t selector, p::PluginContext* ctx, void* param)
{
    switch (selector) {
    case p::SELECTOR_PLUGIN_GUID: {
        static const uint8_t guid[16] = {0x6e, 0x75, 0x6c, 0x6c, 0x72, 0x65, 0x63, 0x6f,
                                         0x72, 0x64, 0x65, 0x72, 0x00, 0x00, 0x00, 0x01};
        std::memcpy(param, guid, sizeof guid);
        return p::PLUGIN_HANDLED;
    }
    case p::D_INITIALISE:
    case p::D_SHUTDOWN:
    case p::D_OPEN_ENDJOB:
    case p::D_CLOSE_ENDJOB:
        return p::PLUGIN_HANDLED;
    case p::D_CAPABILITIES: {
        auto* query = static_cast<p::CapabilitiesParams*>(param);
        describe(query->capabilities, query->config);
        return p::PLUGIN_HANDLED;
    }
    case p::D_OPEN: {
        const p::PageRecord* record = ctx->pageRecord;
        if (!record || record->PageHeaderVersion < p::PAGE_HEADER_VERSION || record->DataWidth <= 0)
            return p::PLUGIN_NOT_HANDLED;
        const size_t planes = record->ColorType == 6 ? 4 : record->ColorType == 5 ? 3 : 1;
        page = Page{++pagesOpened, 0, static_cast<size_t>(record->DataWidth) / 8 * planes, {}};
        ctx->linesConsumed = 0;
        ctx->linesImaged = 0;
        ctx->busy = 1;
        return p::PLUGIN_HANDLED;
    }
    case p::D_OUTPUT: {
        const auto* output = static_cast<const p::OutputParams*>(param);
        const auto* bytes = static_cast<const uint8_t*>(output->band);
        const size_t n = static_cast<size_t>(output->lines) * page.lineBytes;
        if (bytes)
            page.hash.Add(bytes, n);
        page.lines += output->lines;
        // Everything given is taken at once: the harness may reuse every band.
        ctx->linesConsumed = ctx->linesDelivered;
        ctx->linesImaged = ctx->linesDelivered;
        return p::PLUGIN_HANDLED;
    }
    case p::D_IDLE:
        ctx->busy = 0;
        return p::PLUGIN_HANDLED;
    case p::D_CLOSE: {
        const auto* close = static_cast<const p::CloseParams*>(param);
        char text[160];
        std::snprintf(text, sizeof text, "null recorder: page %d: %" PRId64 " lines of %zu bytes, FNV-1a 0x%016" PRIx64 "%s",
                      page.number, page.lines, page.lineBytes, page.hash.Value(),
                      close && close->aborted ? " (aborted)" : "");
        raise_log(ctx, text);
        ctx->busy = 0;
        return p::PLUGIN_HANDLED;
    }
    case p::D_CLEAR_ERROR:
        ctx->errorCode = 0;
        return p::PLUGIN_HANDLED;
    case p::D_LIB_SELECT: {
        auto* fetch = static_cast<p::LibSelectParams*>(param);
        if (fetch->kind != 0 || !fetch->buffer || fetch->size == 0)
            return p::PLUGIN_NOT_HANDLED;
        const size_t n = std::min<size_t>(message.size(), fetch->size - 1);
        std::memcpy(fetch->buffer, message.data(), n);
        fetch->buffer[n] = '\0';
        message.clear();
        return p::PLUGIN_HANDLED;
    }
    default:
        return p::PLUGIN_NOT_HANDLED;
    }
}

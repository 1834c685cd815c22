// A plug-in module for the harness's tests, driven by a script. It reads
// "<its own path>.script" at its first call; the test may add lines later through
// TestPluginScript and reads what the harness asked through TestPluginTrace.
//
// Script lines (# starts a comment):
//   guid HEX32                         identity answered to selector 103
//   supports N...                      selectors answered 0 by D_SELECTOR_SUPPORT
//   device NAME [kind=N] [flags=N] [xres=a,b] [yres=a,b] [cfgx=N] [cfgy=N] [guid=HEX32]
//               [width=F] [length=F] [large=N] [reckind=N] [plate=N] [cassettes=N]
//               [flagsa=N] [flagsb=N] [expsup=N] [cfgexp=N] [cfgattr=N] [link=N]
//                                      one device type (D_FIND_DEVICE_TYPE, D_CAPABILITIES):
//                                      setter width and length (inches), large-buffer flag,
//                                      record kind, plate code and cassette count (the
//                                      bytes of deviceFlags[1]), flag words A and B,
//                                      exposure supported, resolution link value; the
//                                      default configuration's exposure and output
//                                      attributes
//   item TYPE NAME OFFSET SIZE         one settings template item
//   settings SIZE                      size of the settings record
//   default OFFSET VALUE               a 32-bit value of the default settings record
//   defaultfloat OFFSET VALUE          a float of the default settings record
//   defaulttext OFFSET TEXT            a text of the default settings record (unterminated
//                                      when it reaches the record's end)
//   format CT B0 B1 B2 B3 V0 V1 V2 V3 COMPRESSION
//   which CT COMPRESSION [B0 B1 B2 B3 V0 V1 V2 V3]
//                                      the answer to D_WHICH_RASTER_FORMAT (colour bits
//                                      and values too when given)
//   whichtype OFFSET                   the answered colour type is the settings' 32-bit
//                                      value at OFFSET
//   errortext TEXT                     the answer to D_ERROR_TEXT (none: not handled)
//   string LIST INDEX TEXT             a D_GETSTRING string
//   rawstring LIST INDEX TEXT          the same, written without terminator when it
//                                      fills the buffer
//   strings LIST TEXT                  every index of the list answers TEXT
//   dialog KIND TEMPLATE               D_GETDLGDEFN of that kind answers the template id
//                                      and the count of its doobris
//   doobri KIND LIST CLASS FLAGS KEY CONTROL COMMAND COMPANION
//                                      a dialog object of that dialog (D_GETDOOBRIS)
//   template ID CX CY FONTSIZE FONT [CAPTION]
//                                      a dialog template of PLUGIN_DIALOG_TEMPLATE
//   control TEMPLATE ID KIND X Y CX CY STYLE [CAPTION]
//                                      an item of that template
//   menu INDEX KIND TEXT               a D_GETMENUOPTION entry
//   record                             keep the lines of every D_OUTPUT band (the page's
//                                      DataWidth / 8 bytes per plane and line), for
//                                      TestPluginRecorded
//   pagefields                         the D_OPEN trace line also gives the page record's
//                                      cut, media, feed, resolution, negation, copies and
//                                      settings fields
//   on SELECTOR WHEN ACTION ARGS       a rule, applied after the built-in answer of the
//                                      WHEN-th call of SELECTOR (N, N+, N-M or *):
//       result R                       the answer
//       set FIELD VALUE | add FIELD N  a call block field: status, consumed, imaged, busy;
//                                      VALUE may be "delivered" or "height"
//       message KIND TEXT              raise a pending message
//       out VALUE                      the selector's out word (19 valid, 25 count,
//                                      41 flags, 44 icon, 48 call-again)
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/framework/plugin_protocol.h"

namespace {

namespace p = vq::plugin;

// Fields that a "device" line leaves out keep the values below, so a bare name gives a type with
// no listed resolutions but a default configuration of 1800 by 1800. fill_device later spreads one
// Device over the host's capability and configuration records.
struct Device {
    std::string name;
    uint32_t kind = 0;
    uint32_t flags = 0;
    std::vector<int32_t> xres;
    std::vector<int32_t> yres;
    int32_t cfgx = 1800;
    int32_t cfgy = 1800;
    p::PluginGUID guid{};
    float width = 0;
    float length = 0;
    uint32_t large = 0;
    // These three bytes share one 32-bit word in the host's record; fill_device packs them.
    uint8_t recordKind = 0;
    uint8_t plateCode = 0;
    uint8_t cassettes = 0;
    uint32_t flagsA = 0;
    uint32_t flagsB = 0;
    uint32_t exposureSupported = 0;
    uint32_t link = 0;
    int32_t cfgExposure = 0;
    uint32_t cfgAttributes = 0;
};

// write_template turns each Item into one dictstruction. The length of the name counts towards
// template_size, so both functions have to treat it alike.
struct Item {
    uint32_t type = 0;
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// items and captions run in parallel: entry i of one belongs to entry i of the other. The caption
// pointers inside items are filled in only when the template is handed out, because the strings
// may move while "control" lines are still being added.
struct Template {
    std::string caption;
    int16_t cx = 0;
    int16_t cy = 0;
    uint32_t fontSize = 0;
    std::string font;
    std::vector<p::PluginDialogItem> items;
    std::vector<std::string> captions;
    // The record the host receives a pointer to. It points into the other members, so it holds
    // good only while they are unchanged.
    p::PluginDialogTemplate built{};
};

// from and to are inclusive and count calls of the one selector starting at 1. The default of 1
// and 1 means the first call only.
struct Rule {
    int selector = 0;
    int from = 1;
    int to = 1;
    std::string action;
    std::vector<std::string> args;
    std::string rest;  // the text after the action's first argument
};

// What the script declared, together with the progress of the run: call counts, the device cursor
// and the waiting message. traceLock covers trace and recorded only; the other members are used
// without it.
struct State {
    bool loaded = false;
    p::PluginGUID guid{};
    std::set<int> supports;
    std::vector<Device> devices;
    std::vector<Item> items;
    uint32_t settingsSize = 0;
    // Offset and 32-bit value, with floats kept as their bit pattern. They are applied in script
    // order, so a later line wins where two overlap, and the texts are laid over them afterwards.
    std::vector<std::pair<uint32_t, int32_t>> defaults;
    std::vector<std::pair<uint32_t, std::string>> defaultTexts;
    std::vector<p::rasterFormat> formats;
    bool which = false;
    int32_t whichType = 0;
    int32_t whichCompression = 0;
    bool whichBits = false;
    int32_t whichColorBits[4] = {};
    int32_t whichColorValues[4] = {};
    // -1 means that no "whichtype" line was given, since 0 is a usable offset.
    int whichTypeOffset = -1;
    // Kept apart from the text so that an "errortext" line with nothing after it still counts as
    // an answer, namely an empty one.
    bool hasErrorText = false;
    std::string errorText;
    std::map<std::pair<uint32_t, uint32_t>, std::string> strings;
    // Keys into strings whose text may be copied without its terminator. The text itself is held
    // in strings only.
    std::set<std::pair<uint32_t, uint32_t>> rawStrings;
    // Keyed by list alone and looked up before strings, so a "strings" line hides every "string"
    // line of the same list.
    std::map<uint32_t, std::string> endlessStrings;
    std::map<uint32_t, uint32_t> dialogs;  // kind -> template id
    std::vector<std::pair<uint32_t, p::Doobri>> doobris;
    std::map<uint32_t, Template> templates;
    std::map<uint32_t, std::pair<uint32_t, std::string>> menu;
    std::vector<Rule> rules;
    // Calls so far for each selector. Nothing resets these counts, so the numbers in "on" rules
    // run through the whole life of the module, across pages and jobs.
    std::map<int, int> calls;
    // Text raised by rules and not yet fetched; D_LIB_SELECT of kind 0 hands it over and empties
    // it.
    std::string message;
    // nextType is the device the next D_FIND_DEVICE_TYPE call reports, and currentType the one
    // reported last, whose GUID selector 104 answers.
    size_t nextType = 0;
    size_t currentType = 0;
    // The trace and the recorded lines are appended by the host's output thread while
    // the test reads them.
    std::mutex traceLock;
    std::string trace;
    bool record = false;
    bool pageFields = false;
    std::vector<uint8_t> recorded;
};

State& state()
{
    // Built at the first use, so any exported function may be the first one called. All of them
    // share this one object.
    static State s;
    return s;
}

// Base 0 lets the prefix choose the base: "0x1F" gives 31, "010" gives 8 and "-5" gives -5. Text
// that does not start with a number gives 0, without an error.
int64_t number(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 0);
}

// Takes two hex digits per byte in the order written. Short text leaves the remaining bytes zero
// and a lone last digit is dropped: "0A1" sets byte 0 to 10 and nothing more. Digits after the
// 32nd are ignored.
p::PluginGUID parse_guid(const std::string& hex)
{
    p::PluginGUID guid{};
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
        guid.bytes[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return guid;
}

// Empty text gives an empty list, but an empty part between two commas counts as 0: "600,,1200"
// gives 600, 0 and 1200.
std::vector<int32_t> parse_list(const std::string& text)
{
    std::vector<int32_t> values;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        values.push_back(static_cast<int32_t>(number(part)));
    return values;
}

// The text after the first `words` words of a line.
std::string rest_of(const std::string& line, int words)
{
    // The position moves past one word per round, then past the spaces before the text, so spacing
    // inside the text survives: for "string 1 2 Two  words" and 3 words the result is "Two
    // words". Only spaces separate words here, while parse_line splits at any white space, so
    // lines that carry a text need spaces between their words.
    size_t at = 0;
    for (int w = 0; w < words; ++w) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return {};
        at = line.find(' ', at);
        if (at == std::string::npos)
            return {};
    }
    at = line.find_first_not_of(' ', at);
    return at == std::string::npos ? std::string() : line.substr(at);
}

// Adds one script line to the state. A line with an unknown keyword or too few words is dropped
// silently. List-like lines such as "device", "format" and "on" accumulate, while single values
// such as "settings" and "which" are replaced by the latest line.
void parse_line(const std::string& line)
{
    State& s = state();
    std::stringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    // Only the first character of the line's first word is tested, so a # further along is
    // ordinary text and can appear in captions and messages.
    if (w.empty() || w[0][0] == '#')
        return;
    const std::string& k = w[0];
    if (k == "guid" && w.size() > 1) {
        s.guid = parse_guid(w[1]);
    } else if (k == "supports") {
        for (size_t i = 1; i < w.size(); ++i)
            s.supports.insert(static_cast<int>(number(w[i])));
    } else if (k == "device" && w.size() > 1) {
        Device d;
        d.name = w[1];
        // Keys may come in any order and unknown ones are skipped. A word without "=" is taken as
        // a key with an empty value, so a bare "cfgx" sets 0 instead of keeping 1800.
        for (size_t i = 2; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            const std::string key = w[i].substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            if (key == "kind") d.kind = static_cast<uint32_t>(number(value));
            else if (key == "flags") d.flags = static_cast<uint32_t>(number(value));
            else if (key == "xres") d.xres = parse_list(value);
            else if (key == "yres") d.yres = parse_list(value);
            else if (key == "cfgx") d.cfgx = static_cast<int32_t>(number(value));
            else if (key == "cfgy") d.cfgy = static_cast<int32_t>(number(value));
            else if (key == "guid") d.guid = parse_guid(value);
            else if (key == "width") d.width = std::strtof(value.c_str(), nullptr);
            else if (key == "length") d.length = std::strtof(value.c_str(), nullptr);
            else if (key == "large") d.large = static_cast<uint32_t>(number(value));
            else if (key == "reckind") d.recordKind = static_cast<uint8_t>(number(value));
            else if (key == "plate") d.plateCode = static_cast<uint8_t>(number(value));
            else if (key == "cassettes") d.cassettes = static_cast<uint8_t>(number(value));
            else if (key == "flagsa") d.flagsA = static_cast<uint32_t>(number(value));
            else if (key == "flagsb") d.flagsB = static_cast<uint32_t>(number(value));
            else if (key == "expsup") d.exposureSupported = static_cast<uint32_t>(number(value));
            else if (key == "link") d.link = static_cast<uint32_t>(number(value));
            else if (key == "cfgexp") d.cfgExposure = static_cast<int32_t>(number(value));
            else if (key == "cfgattr") d.cfgAttributes = static_cast<uint32_t>(number(value));
        }
        s.devices.push_back(d);
    } else if (k == "item" && w.size() > 4) {
        s.items.push_back({static_cast<uint32_t>(number(w[1])), w[2], static_cast<uint32_t>(number(w[3])),
                           static_cast<uint32_t>(number(w[4]))});
    } else if (k == "settings" && w.size() > 1) {
        s.settingsSize = static_cast<uint32_t>(number(w[1]));
    } else if (k == "default" && w.size() > 2) {
        s.defaults.emplace_back(static_cast<uint32_t>(number(w[1])), static_cast<int32_t>(number(w[2])));
    } else if (k == "defaultfloat" && w.size() > 2) {
        const float value = std::strtof(w[2].c_str(), nullptr);
        int32_t bits = 0;
        // The float is stored as its bits so that it can share the list of 32-bit defaults: 1.0
        // becomes 0x3F800000. Converting it to an integer would store 1 instead.
        std::memcpy(&bits, &value, 4);
        s.defaults.emplace_back(static_cast<uint32_t>(number(w[1])), bits);
    } else if (k == "defaulttext" && w.size() > 1) {
        // The text may be missing; the line then writes just a terminator at the offset.
        s.defaultTexts.emplace_back(static_cast<uint32_t>(number(w[1])), rest_of(line, 2));
    } else if (k == "format" && w.size() > 10) {
        p::rasterFormat f{};
        f.colorType = static_cast<int32_t>(number(w[1]));
        for (int i = 0; i < 4; ++i) {
            f.colorBits[i] = static_cast<int32_t>(number(w[2 + i]));
            f.colorValues[i] = static_cast<int32_t>(number(w[6 + i]));
        }
        f.compression = static_cast<int32_t>(number(w[10]));
        s.formats.push_back(f);
    } else if (k == "which" && w.size() > 2) {
        s.which = true;
        s.whichType = static_cast<int32_t>(number(w[1]));
        s.whichCompression = static_cast<int32_t>(number(w[2]));
        // The eight colour numbers count only as a full set: the keyword, two numbers and eight
        // more make 11 words. With fewer, the extra words are ignored and the host's own bits and
        // values stay in its query.
        s.whichBits = w.size() > 10;
        for (int i = 0; i < 4 && s.whichBits; ++i) {
            s.whichColorBits[i] = static_cast<int32_t>(number(w[3 + i]));
            s.whichColorValues[i] = static_cast<int32_t>(number(w[7 + i]));
        }
    } else if (k == "whichtype" && w.size() > 1) {
        s.whichTypeOffset = static_cast<int>(number(w[1]));
    } else if (k == "errortext") {
        s.hasErrorText = true;
        s.errorText = rest_of(line, 1);
    } else if (k == "string" && w.size() > 2) {
        s.strings[{static_cast<uint32_t>(number(w[1])), static_cast<uint32_t>(number(w[2]))}] = rest_of(line, 3);
    } else if (k == "rawstring" && w.size() > 2) {
        const std::pair<uint32_t, uint32_t> key{static_cast<uint32_t>(number(w[1])), static_cast<uint32_t>(number(w[2]))};
        // The text goes into the same map as a "string" line's; the set only changes how
        // D_GETSTRING copies it.
        s.strings[key] = rest_of(line, 3);
        s.rawStrings.insert(key);
    } else if (k == "strings" && w.size() > 1) {
        s.endlessStrings[static_cast<uint32_t>(number(w[1]))] = rest_of(line, 2);
    } else if (k == "dialog" && w.size() > 2) {
        s.dialogs[static_cast<uint32_t>(number(w[1]))] = static_cast<uint32_t>(number(w[2]));
    } else if (k == "doobri" && w.size() > 8) {
        p::Doobri d{};
        d.listId = static_cast<uint32_t>(number(w[2]));
        d.doobriClass = static_cast<uint32_t>(number(w[3]));
        d.state = static_cast<uint32_t>(number(w[4]));
        d.item = static_cast<uint32_t>(number(w[5]));
        d.controlId = static_cast<uint32_t>(number(w[6]));
        d.secondControlId = static_cast<uint32_t>(number(w[7]));
        d.labelId = static_cast<int32_t>(number(w[8]));
        // The dialog kind is kept beside the record, not in it. D_GETDLGDEFN counts by it and
        // D_GETDOOBRIS selects by it, and the vector keeps the script's order for the host.
        s.doobris.emplace_back(static_cast<uint32_t>(number(w[1])), d);
    } else if (k == "template" && w.size() > 5) {
        // The lookup creates the entry if needed, so "control" lines may come before or after
        // their "template" line. A repeated "template" line replaces the sizes, font and caption
        // but keeps the items.
        Template& t = s.templates[static_cast<uint32_t>(number(w[1]))];
        t.cx = static_cast<int16_t>(number(w[2]));
        t.cy = static_cast<int16_t>(number(w[3]));
        t.fontSize = static_cast<uint32_t>(number(w[4]));
        // The font name is a single word, since the caption starts at the word after it.
        t.font = w[5];
        t.caption = rest_of(line, 6);
    } else if (k == "control" && w.size() > 8) {
        Template& t = s.templates[static_cast<uint32_t>(number(w[1]))];
        p::PluginDialogItem item{};
        item.id = static_cast<uint32_t>(number(w[2]));
        item.kind = static_cast<uint32_t>(number(w[3]));
        item.x = static_cast<int16_t>(number(w[4]));
        item.y = static_cast<int16_t>(number(w[5]));
        item.cx = static_cast<int16_t>(number(w[6]));
        item.cy = static_cast<int16_t>(number(w[7]));
        item.style = static_cast<uint32_t>(number(w[8]));
        t.items.push_back(item);
        // Both lists have to grow together, even for an item without a caption, or later captions
        // would land on the wrong items.
        t.captions.push_back(rest_of(line, 9));
    } else if (k == "menu" && w.size() > 2) {
        s.menu[static_cast<uint32_t>(number(w[1]))] = {static_cast<uint32_t>(number(w[2])), rest_of(line, 3)};
    } else if (k == "record") {
        s.record = true;
    } else if (k == "pagefields") {
        s.pageFields = true;
    } else if (k == "on" && w.size() > 3) {
        Rule r;
        r.selector = static_cast<int>(number(w[1]));
        const std::string& when = w[2];
        if (when == "*") {
            r.from = 1;
            // Stands for "no upper end": 1073741824 calls.
            r.to = 1 << 30;
        } else if (when.back() == '+') {
            r.from = static_cast<int>(number(when.substr(0, when.size() - 1)));
            r.to = 1 << 30;
        } else if (const size_t dash = when.find('-'); dash != std::string::npos && dash > 0) {
            // "2-4" has its dash at position 1 and gives calls 2 to 4. A leading dash is not a
            // range: "-1" falls through to the single number below and matches no call, as
            // counting starts at 1.
            r.from = static_cast<int>(number(when.substr(0, dash)));
            r.to = static_cast<int>(number(when.substr(dash + 1)));
        } else {
            r.from = r.to = static_cast<int>(number(when));
        }
        r.action = w[3];
        // The range may be empty. PLUGIN checks the number of arguments for each action when it
        // applies the rule.
        r.args.assign(w.begin() + 4, w.end());
        // Skips "on", the selector, the calls, the action and its first argument: "on 3 2 message
        // 1 Out of paper" leaves "Out of paper". The split words in args would lose the spacing.
        r.rest = rest_of(line, 5);
        s.rules.push_back(r);
    }
}

// Lines take effect in order and on top of what is already there, which lets the module's own
// script and the test's later additions share this path.
void parse_script(const std::string& text)
{
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        parse_line(line);
}

void load_script()
{
    State& s = state();
    if (s.loaded)
        return;
    // Set before the file is looked for, so there is one attempt only. Without a script the module
    // still works, with no devices, items or rules.
    s.loaded = true;
    Dl_info info{};
    // The address of a function in this module leads back to the file it was loaded from, so
    // copies of the module under different paths each read their own script.
    if (!dladdr(reinterpret_cast<void*>(&PLUGIN), &info) || !info.dli_fname)
        return;
    std::ifstream in(std::string(info.dli_fname) + ".script");
    std::stringstream text;
    // When the file does not exist nothing is inserted, text stays empty and parse_script has no
    // lines to read.
    text << in.rdbuf();
    parse_script(text.str());
}

// Takes traceLock itself. The mutex is not recursive, so a caller that already holds it would
// block for ever.
void trace(const std::string& line)
{
    std::lock_guard lock(state().traceLock);
    state().trace += line;
    state().trace += '\n';
}

// Maps a rule's field name to the word in the host's call block. An unknown name gives null, and
// PLUGIN then leaves the block alone.
int32_t* field(p::PluginContext* ctx, const std::string& name)
{
    if (name == "status") return reinterpret_cast<int32_t*>(&ctx->errorCode);
    if (name == "consumed") return &ctx->linesConsumed;
    if (name == "imaged") return &ctx->linesImaged;
    if (name == "busy") return &ctx->busy;
    return nullptr;
}

// The two words are looked up when the rule runs, after the built-in answer, so they reflect the
// current call. "height" gives 0 when there is no page record.
int32_t value_of(p::PluginContext* ctx, const std::string& text)
{
    if (text == "delivered")
        return ctx->linesDelivered;
    if (text == "height")
        return ctx->pageRecord ? ctx->pageRecord->ImageHeight : 0;
    return static_cast<int32_t>(number(text));
}

void raise_message(p::PluginContext* ctx, int32_t kind, const std::string& text)
{
    State& s = state();
    // Messages raised before the host fetches any are joined without a separator, and pendingKind
    // keeps the kind of the last one. The joined text is cut so that it fits a buffer of
    // LIB_SELECT_BUFFER_SIZE bytes together with its terminator.
    s.message += text;
    if (s.message.size() > p::LIB_SELECT_BUFFER_SIZE - 1)
        s.message.resize(p::LIB_SELECT_BUFFER_SIZE - 1);
    ctx->pendingKind = kind;
    ctx->messageFlag = 2;
}

// Either pointer may be null and is then skipped. Each record is cleared as a whole first, so
// nothing remains from a device reported earlier in the same buffer.
void fill_device(const Device& d, p::deviceCapabilities* caps, p::deviceConfig* config)
{
    if (caps) {
        *caps = {};
        caps->version = 3;
        // A name that is too long is cut. The last byte stays zero from the clearing above, which
        // keeps the name terminated.
        std::strncpy(caps->typeName, d.name.c_str(), sizeof caps->typeName - 1);
        caps->kindWord = d.kind;
        caps->xCount = static_cast<uint32_t>(d.xres.size());
        for (size_t i = 0; i < d.xres.size() && i < 32; ++i)
            caps->xResolutions[i] = d.xres[i];
        caps->yCount = static_cast<uint32_t>(d.yres.size());
        for (size_t i = 0; i < d.yres.size() && i < 32; ++i)
            caps->yResolutions[i] = d.yres[i];
        caps->deviceFlags[0] = d.flags;
        caps->maxWidth = d.width;
        caps->maxLength = d.length;
        caps->largeBuffer = d.large;
        // Record kind in bits 0 to 7, plate code in bits 16 to 23 and cassette count in bits 24 to
        // 31; bits 8 to 15 stay zero. For example reckind=2 plate=3 cassettes=1 gives 0x01030002.
        caps->deviceFlags[1] = uint32_t{d.recordKind} | uint32_t{d.plateCode} << 16 | uint32_t{d.cassettes} << 24;
        caps->flagWordA = d.flagsA;
        caps->flagWordB = d.flagsB;
        caps->exposureSupported = d.exposureSupported;
        caps->sizesWord = d.link;
    }
    if (config) {
        *config = {};
        config->version = 1;
        config->defaultXResolution = d.cfgx;
        config->defaultYResolution = d.cfgy;
        config->defaultExposure = d.cfgExposure;
        config->outputAttributes = d.cfgAttributes;
    }
}

// The exact number of bytes write_template fills, so the two must change together. For the names
// "a" and "bcd" it is three records, one byte for the empty string, then 2 and 4 bytes for the
// names. Without items it is 0, and D_GETSTIOTEMPL then answers -1.
size_t template_size()
{
    size_t size = sizeof(p::dictstruction) * (state().items.size() + 1) + 1;
    for (const auto& item : state().items)
        size += item.name.size() + 1;
    return state().items.empty() ? 0 : size;
}

// The flattened template: the items, a type-0 item, an empty string, the names; every
// pointer refers into the host's buffer.
void write_template(uint8_t* buffer)
{
    const auto& items = state().items;
    const size_t itemsBytes = sizeof(p::dictstruction) * (items.size() + 1);
    char* strings = reinterpret_cast<char*>(buffer + itemsBytes);
    // One empty string serves text1 and text2 of all items; the names follow directly behind it.
    strings[0] = '\0';
    char* name = strings + 1;
    for (size_t i = 0; i < items.size(); ++i) {
        p::dictstruction d{};
        d.type = items[i].type;
        d.text1 = strings;
        d.text2 = strings;
        std::memcpy(name, items[i].name.c_str(), items[i].name.size() + 1);
        d.name = name;
        name += items[i].name.size() + 1;
        d.offset = items[i].offset;
        d.size = items[i].size;
        // Each record is built locally and copied in, so the host's buffer needs no particular
        // alignment.
        std::memcpy(buffer + i * sizeof d, &d, sizeof d);
    }
    // Value-initialised, so its type is 0 and its pointers are null.
    const p::dictstruction end{};
    std::memcpy(buffer + items.size() * sizeof end, &end, sizeof end);
}

// The answer before any rule is applied: 0 for handled, -1 for refused or unknown. Every call
// leaves a trace line that begins with the selector's number, refused calls included. The selector
// decides which structure param points to.
int16_t builtin(int16_t selector, p::PluginContext* ctx, void* param)
{
    State& s = state();
    switch (selector) {
    case p::SELECTOR_PLUGIN_GUID:
        trace("103");
        std::memcpy(param, &s.guid, sizeof s.guid);
        return 0;
    case p::SELECTOR_DEVICE_GUID:
        trace("104");
        // Before any enumeration this is the first device. With no devices the host's buffer is
        // left as it was, and the answer is still 0.
        if (s.currentType < s.devices.size())
            std::memcpy(param, &s.devices[s.currentType].guid, sizeof(p::PluginGUID));
        return 0;
    case p::D_INITIALISE:
        trace("0 level=" + std::to_string(static_cast<p::InitialiseParams*>(param)->hostLevel));
        return 0;
    case p::D_SELECTOR_SUPPORT: {
        const auto asked = static_cast<p::SelectorSupportParams*>(param)->selector;
        trace("13 " + std::to_string(asked));
        // Only the "supports" lines count here. A selector that has a case in this switch is still
        // reported as unsupported unless the script names it.
        return s.supports.count(static_cast<int>(asked)) ? 0 : -1;
    }
    case p::D_FIND_DEVICE_TYPE: {
        auto* find = static_cast<p::FindDeviceTypeParams*>(param);
        trace("15 first=" + std::to_string(find->first));
        if (find->first)
            s.nextType = 0;
        // The end of the list is told through found, not through the result. currentType stays on
        // the last device reported.
        if (s.nextType >= s.devices.size()) {
            find->found = 0;
            return 0;
        }
        fill_device(s.devices[s.nextType], find->capabilities, find->config);
        find->found = 1;
        // With two devices the first call leaves currentType 0 and nextType 1, the second leaves 1
        // and 2, and the third finds nothing. Only a call with first set starts over.
        s.currentType = s.nextType++;
        return 0;
    }
    case p::D_CAPABILITIES: {
        trace("20");
        if (s.devices.empty())
            return -1;
        auto* single = static_cast<p::CapabilitiesParams*>(param);
        // This is the first device of the script, whatever the enumeration has reached.
        fill_device(s.devices.front(), single->capabilities, single->config);
        return 0;
    }
    case p::D_CBSTIOTEMPL:
        trace("21");
        *static_cast<uint32_t*>(static_cast<p::StioParams*>(param)->buffer) = static_cast<uint32_t>(template_size());
        return 0;
    case p::D_GETSTIOTEMPL:
        trace("23");
        if (s.items.empty())
            return -1;
        write_template(static_cast<uint8_t*>(static_cast<p::StioParams*>(param)->buffer));
        return 0;
    case p::D_CBSTIODATA:
        trace("22");
        *static_cast<uint32_t*>(static_cast<p::StioParams*>(param)->buffer) = s.settingsSize;
        return 0;
    case p::D_GETSTIODATA: {
        trace("24");
        auto* record = static_cast<uint8_t*>(static_cast<p::StioParams*>(param)->buffer);
        // Whatever no default line covers reads as zero, because the defaults are laid over a
        // cleared record.
        std::memset(record, 0, s.settingsSize);
        // A value has to fit whole: in a record of 100 bytes offset 96 is written and 97 is
        // skipped.
        for (const auto& [offset, value] : s.defaults)
            if (offset + 4 <= s.settingsSize)
                std::memcpy(record + offset, &value, 4);
        // The terminator is copied only if there is room. In a 16-byte record, "ABCDEF" at offset
        // 12 writes "ABCD" and no terminator, while "ABC" fits with one.
        for (const auto& [offset, text] : s.defaultTexts)
            if (offset < s.settingsSize)
                std::memcpy(record + offset, text.c_str(), std::min<size_t>(text.size() + 1, s.settingsSize - offset));
        return 0;
    }
    case p::SELECTOR_ENUM_RASTER_FORMAT:
    case p::D_GET_RASTER_FORMAT: {
        auto* query = static_cast<p::RasterFormatEnumParams*>(param);
        // Both selectors answer from the same list, so the number in the trace is what tells them
        // apart.
        trace(std::to_string(selector) + " index=" + std::to_string(query->index));
        // An index at or past the end of the list gives found 0 and leaves format alone, while the
        // result stays 0.
        query->found = query->index < s.formats.size();
        if (query->found)
            query->format = s.formats[query->index];
        return 0;
    }
    case p::D_WHICH_RASTER_FORMAT: {
        auto* query = static_cast<p::WhichRasterFormatParams*>(param);
        trace("47 compression=" + std::to_string(query->format.compression));
        // Without a "which" line the host's own format goes back unchanged, apart from what
        // "whichtype" does below.
        if (s.which) {
            query->format.colorType = s.whichType;
            query->format.compression = s.whichCompression;
            for (int i = 0; i < 4 && s.whichBits; ++i) {
                query->format.colorBits[i] = s.whichColorBits[i];
                query->format.colorValues[i] = s.whichColorValues[i];
            }
        }
        // Comes last, so it overrides the colour type of a "which" line. The type then follows the
        // settings the host passes with each query.
        if (s.whichTypeOffset >= 0 && query->settings)
            std::memcpy(&query->format.colorType, static_cast<const uint8_t*>(query->settings) + s.whichTypeOffset, 4);
        return 0;
    }
    case p::D_OPEN: {
        const p::PageRecord* page = ctx->pageRecord;
        // A missing page record, or one of an older version than the protocol header's, is refused
        // before any counter or the busy flag is touched.
        if (!page || page->PageHeaderVersion < p::PAGE_HEADER_VERSION) {
            trace("2 refused");
            return -1;
        }
        // JobName may fill its array without a terminator, so the length is bounded by the array.
        std::string line = "2 job=" + std::string(page->JobName, strnlen(page->JobName, sizeof page->JobName)) +
                           " height=" + std::to_string(page->ImageHeight) + " flags=" + std::to_string(ctx->deviceFlags);
        if (s.pageFields) {
            char fields[256];
            std::snprintf(fields, sizeof fields,
                          " cut=%d select=%d mw=%d mh=%d pre=%d post=%d res=%d+%.2fx%d+%.2f neg=%d copies=%d params=%d",
                          page->CutAfterPage, page->MediaSelect, page->MediaWidth, page->MediaHeight,
                          page->PrePageFeed, page->PostPageFeed, page->XResolution, double{page->XResFrac},
                          page->YResolution, double{page->YResFrac}, page->ImageNegate, page->NoCopies,
                          page->PluginParams ? 1 : 0);
            line += fields;
        }
        trace(line);
        // busy stays set until D_IDLE clears it, unless a rule changes it. The line counters start
        // again with each opened page.
        ctx->busy = 1;
        ctx->linesConsumed = 0;
        ctx->linesImaged = 0;
        return 0;
    }
    case p::D_OUTPUT: {
        auto* output = static_cast<p::OutputParams*>(param);
        trace("3 lines=" + std::to_string(output->lines) + " ring=" + std::to_string(output->ringFull) +
              " value=" + std::to_string(output->value) + " delivered=" + std::to_string(ctx->linesDelivered));
        // By default the device keeps up at once: all delivered lines count as consumed and
        // imaged. A rule runs after this and can make it lag; with 100 lines delivered, "add
        // consumed -10" leaves 90.
        ctx->linesConsumed = ctx->linesDelivered;
        ctx->linesImaged = ctx->linesDelivered;
        if (s.record && ctx->pageRecord && output->band) {
            const int32_t type = ctx->pageRecord->ColorType;
            const size_t planes = type == 6 ? 4 : type == 5 ? 3 : 1;
            // Planes and lines multiply whole bytes: a DataWidth of 4800 with colour type 6 and 10
            // lines gives 600 * 4 * 10 = 24000 bytes. The division comes first, so a width that is
            // no multiple of 8 loses its partial byte.
            const size_t bytes = static_cast<size_t>(ctx->pageRecord->DataWidth) / 8 * planes * output->lines;
            const auto* band = static_cast<const uint8_t*>(output->band);
            // Taken only after trace() has released the same lock; no trace() call may be added
            // below it in this block.
            std::lock_guard lock(s.traceLock);
            s.recorded.insert(s.recorded.end(), band, band + bytes);
        }
        return 0;
    }
    case p::D_IDLE:
        // This selector may come without a parameter block, and the trace shows which form the
        // host used.
        trace(param ? "4 ring=" + std::to_string(static_cast<p::IdleParams*>(param)->ringFull) : "4 null");
        ctx->busy = 0;
        return 0;
    case p::D_CLOSE:
        trace("5 abort=" + std::to_string(static_cast<p::CloseParams*>(param)->aborted));
        return 0;
    case p::D_SHUTDOWN:
        trace("6");
        return 0;
    case p::D_CLEAR_ERROR:
        trace("8");
        // Only the error code is cleared. A message waiting to be fetched, its kind and its flag
        // stay.
        ctx->errorCode = 0;
        return 0;
    case p::D_OPEN_ENDJOB:
        trace("10");
        return 0;
    case p::D_CLOSE_ENDJOB:
        trace("11 flag=" + std::to_string(static_cast<p::CloseEndJobParams*>(param)->interrupted));
        return 0;
    case p::D_ERROR_TEXT: {
        auto* query = static_cast<p::ErrorTextParams*>(param);
        trace("12 code=" + std::to_string(query->code));
        if (!s.hasErrorText)
            return -1;
        std::strncpy(query->buffer, s.errorText.c_str(), p::ERROR_TEXT_BUFFER_SIZE - 1);
        return 0;
    }
    case p::D_LIB_SELECT: {
        auto* fetch = static_cast<p::LibSelectParams*>(param);
        trace("14 kind=" + std::to_string(fetch->kind) + " size=" + std::to_string(fetch->size));
        // Another kind is refused without touching the waiting message, so it can still be
        // fetched.
        if (fetch->kind != 0)
            return -1;
        // Copies at most the size the host gives, the terminator included when it fits. The text
        // is dropped afterwards, so a second fetch without a new message returns an empty string.
        const size_t n = std::min<size_t>(s.message.size() + 1, fetch->size);
        std::memcpy(fetch->buffer, s.message.c_str(), n);
        s.message.clear();
        return 0;
    }
    case p::D_SELECT_DEVICE: {
        auto* device = static_cast<p::DeviceDescription*>(param);
        std::string line = "17 level=" + std::to_string(device->level);
        if (device->capabilities)
            line += " type=" + std::string(device->capabilities->typeName);
        line += " addr=" + std::string(device->text ? device->text : "(null)");
        // baseFolder is read from level 4 upwards only; below that the trace line ends after the
        // address.
        if (device->level >= 4)
            line += " dir=" + std::string(device->baseFolder ? device->baseFolder : "(null)");
        trace(line);
        return 0;
    }
    case p::D_VALID_ADDRESS:
        trace("19 addr=" + std::string(static_cast<p::ValidAddressParams*>(param)->address));
        return 0;
    case p::D_GETDLGDEFN: {
        auto* query = static_cast<p::DialogDefnParams*>(param);
        std::string line = "25 kind=" + std::to_string(query->kind) + " level=" + std::to_string(query->device->level);
        if (query->device->capabilities)
            line += " type=" + std::string(query->device->capabilities->typeName);
        trace(line);
        if (query->kind == 0 || !query->device->capabilities)
            return -1;
        // D_GETDOOBRIS compares the word it is given with the dialog kind, so the kind itself
        // serves as the word.
        query->outWord = query->kind;
        // A kind without a "dialog" line is still answered 0, with templateId and count left as
        // the host set them.
        if (auto it = s.dialogs.find(query->kind); it != s.dialogs.end()) {
            query->templateId = it->second;
            query->count = static_cast<uint32_t>(std::count_if(s.doobris.begin(), s.doobris.end(),
                                                               [&](const auto& d) { return d.first == query->kind; }));
        }
        return 0;
    }
    case p::D_GETDOOBRIS: {
        auto* fetch = static_cast<p::DoobrisParams*>(param);
        std::string line = "26 word=" + std::to_string(fetch->outWord) + " level=" + std::to_string(fetch->device->level);
        if (fetch->device->capabilities)
            line += " type=" + std::string(fetch->device->capabilities->typeName);
        trace(line);
        // The call carries no size, so objects must have room for every doobri of the kind, which
        // is the number D_GETDLGDEFN counts before any rule alters it.
        p::Doobri* out = fetch->objects;
        for (const auto& [kind, doobri] : s.doobris)
            if (kind == fetch->outWord)
                *out++ = doobri;
        return 0;
    }
    case p::D_GETSTRING: {
        auto* query = static_cast<p::PluginStringQuery*>(param);
        trace("27 list=" + std::to_string(query->listId) + " index=" + std::to_string(query->index));
        // Has an answer for every index, so a host that reads the list until it is refused never
        // reaches an end here.
        if (auto endless = s.endlessStrings.find(query->listId); endless != s.endlessStrings.end()) {
            std::strncpy(query->buffer, endless->second.c_str(), query->size - 1);
            return 0;
        }
        auto it = s.strings.find({query->listId, query->index});
        if (it != s.strings.end() && s.rawStrings.count(it->first)) {
            // A text that fills the buffer arrives unterminated: "ABCD" in a buffer of 4 copies
            // four letters, while in a buffer of 5 the terminator follows.
            std::memcpy(query->buffer, it->second.c_str(), std::min<size_t>(it->second.size() + 1, query->size));
            return 0;
        }
        // An ordinary string is never cut. It needs room for its terminator, so with a size of 8 a
        // text of 7 characters is copied and one of 8 is refused with the buffer untouched.
        if (it == s.strings.end() || it->second.size() >= query->size)
            return -1;
        std::memcpy(query->buffer, it->second.c_str(), it->second.size() + 1);
        return 0;
    }
    case p::D_GETMENUOPTION: {
        auto* query = static_cast<p::PluginMenuOptionQuery*>(param);
        // The first character is traced before the answer is written, which shows what the host
        // left in the buffer.
        trace("42 index=" + std::to_string(query->index) + " text0=" + std::to_string(int(query->text[0])));
        auto it = s.menu.find(query->index);
        // An index without an entry also gets 0, so the host can see the end of the menu only from
        // the text staying as it was.
        if (it != s.menu.end()) {
            std::strncpy(query->text, it->second.second.c_str(), sizeof query->text - 1);
            query->kind = it->second.first;
        }
        return 0;
    }
    case p::D_DOMENUOPTION:
        trace("43 index=" + std::to_string(static_cast<p::PluginMenuOption*>(param)->index));
        return 0;
    case p::D_ERROR_ICON:
        trace("44 code=" + std::to_string(static_cast<p::ErrorIconParams*>(param)->code));
        // To supply an icon a script needs two rules, an "out" with the icon and a "result 0",
        // because "out" does not change the answer.
        return -1;
    case p::D_WAIT_ON_CLOSE: {
        auto* wait = static_cast<p::WaitOnCloseParams*>(param);
        trace("48 abort=" + std::to_string(wait->aborted));
        // The wait ends at the first call unless an "out" rule, applied afterwards, sets the word
        // again.
        wait->callAgain = 0;
        return 0;
    }
    default:
        // D_GET_FLAGS also ends up here, so its flags and its 0 both have to come from rules.
        trace(std::to_string(selector));
        return -1;
    }
}

// Serves the "out" rules. PLUGIN has already checked that param is not null. A selector without a
// case here ignores the value, and the icon is narrowed to 16 bits.
void set_out(int16_t selector, void* param, int32_t value)
{
    switch (selector) {
    case p::D_VALID_ADDRESS: static_cast<p::ValidAddressParams*>(param)->valid = static_cast<uint32_t>(value); break;
    case p::D_GETDLGDEFN: static_cast<p::DialogDefnParams*>(param)->count = static_cast<uint32_t>(value); break;
    case p::D_GET_FLAGS: static_cast<p::GetFlagsParams*>(param)->flags = static_cast<uint32_t>(value); break;
    case p::D_ERROR_ICON: static_cast<p::ErrorIconParams*>(param)->icon = static_cast<int16_t>(value); break;
    case p::D_WAIT_ON_CLOSE: static_cast<p::WaitOnCloseParams*>(param)->callAgain = static_cast<uint32_t>(value); break;
    default: break;
    }
}

}  // namespace

// The entry point the host calls. It gets the built-in answer first and then lets the matching
// rules alter the result, the call block or the out word, so a rule sees and overrides what the
// built-in part wrote.
extern "C" __attribute__((visibility("default"))) int16_t PLUGIN(int16_t selector, p::PluginContext* ctx, void* param)
{
    load_script();
    State& s = state();
    // Raised before the rules are tested, so the first call is number 1. Refused calls count too.
    const int call = ++s.calls[selector];
    int16_t result = builtin(selector, ctx, param);
    // Runs over a copy, so lines appended to the list during the loop do not disturb it and apply
    // from a later call. All matching rules take effect in script order; with two "result" rules
    // for the same call the later one wins.
    for (const Rule& rule : std::vector<Rule>(s.rules)) {
        if (rule.selector != selector || call < rule.from || call > rule.to)
            continue;
        if (rule.action == "result" && !rule.args.empty()) {
            result = static_cast<int16_t>(number(rule.args[0]));
        } else if (rule.action == "set" && rule.args.size() > 1) {
            if (int32_t* f = field(ctx, rule.args[0]))
                *f = value_of(ctx, rule.args[1]);
        } else if (rule.action == "add" && rule.args.size() > 1) {
            // Works on the value the built-in answer or an earlier rule has just left, so several
            // "add" rules for one call sum up.
            if (int32_t* f = field(ctx, rule.args[0]))
                *f += value_of(ctx, rule.args[1]);
        } else if (rule.action == "message" && !rule.args.empty()) {
            raise_message(ctx, static_cast<int32_t>(number(rule.args[0])), rule.rest);
        } else if (rule.action == "out" && !rule.args.empty() && param) {
            set_out(selector, param, static_cast<int32_t>(number(rule.args[0])));
        }
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) const p::PluginDialogTemplate* PLUGIN_DIALOG_TEMPLATE(uint32_t id)
{
    load_script();
    auto it = state().templates.find(id);
    // An unknown id gives null and leaves no trace line.
    if (it == state().templates.end())
        return nullptr;
    Template& t = it->second;
    // The pointers are renewed at each request, because "control" lines added since the last one
    // may have moved the captions.
    for (size_t i = 0; i < t.items.size(); ++i)
        t.items[i].caption = t.captions[i].c_str();
    t.built = {t.caption.c_str(), t.cx, t.cy, t.fontSize, t.font.c_str(), static_cast<uint32_t>(t.items.size()),
               t.items.data()};
    trace("template " + std::to_string(id));
    // The entry does not move when other templates are added, so the pointer itself stays good.
    // Its contents are rebuilt in place by the next request for the same id, and further lines for
    // this template can move the items it points to.
    return &t.built;
}

// Test hooks, reached by loading the same module file again.
extern "C" __attribute__((visibility("default"))) void TestPluginScript(const char* text)
{
    // The module's own script has to come first; read later, its lines would land behind the
    // test's and override them. A null text adds nothing.
    load_script();
    parse_script(text ? text : "");
}

// The trace and the recorded lines are handed out as copies, valid until the same
// thread asks again: the host may append to them meanwhile.
extern "C" __attribute__((visibility("default"))) const char* TestPluginTrace()
{
    static thread_local std::string copy;
    std::lock_guard lock(state().traceLock);
    copy = state().trace;
    return copy.c_str();
}

// Empties the trace and the recorded lines together. Call counts, rules, devices and a waiting
// message stay, so after a clear the numbers in "on" rules still count from the module's first
// call.
extern "C" __attribute__((visibility("default"))) void TestPluginClearTrace()
{
    std::lock_guard lock(state().traceLock);
    state().trace.clear();
    state().recorded.clear();
}

// size must point to a variable, as it is written in every case. With nothing recorded it becomes
// 0 and the returned pointer may be null, so the caller should go by the size.
extern "C" __attribute__((visibility("default"))) const uint8_t* TestPluginRecorded(size_t* size)
{
    static thread_local std::vector<uint8_t> copy;
    std::lock_guard lock(state().traceLock);
    copy = state().recorded;
    *size = copy.size();
    return copy.data();
}

// A scripted stand-in for the interpreter library ("cpsi3011.so", tests only). It records
// every entry call, runs each job on its own thread when the job's data ends (the end of
// data waits for it, as the library's does), and plays what a test scripted for the job:
// output, end markers, interrupts, extension calls, page-device and band calls, status
// polls, job parameters, thread registrations and allocations. The boot and shutdown jobs
// make their "shellstart"/"shellstop" call by themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/interp/cpsi_abi.h"

namespace vq::shell::test {

struct FakeCPSIAction {
    enum Kind {
        OUTPUT,         // text
        END_MARKER,     // output (null, 0)
        INTERRUPT,      // code, text
        EXT_CALL,       // text; repeated `count` times
        PAGE_DEVICE,    // values
        DEVICE3,
        DEVICE4,
        BAND,           // values[0] first line, values[1] line count
        STATUS_POLL,    // sets the status-request word, then polls
        JOB_PARAMETER,  // category; key and text of a string node
        REGISTER_THREAD,  // a new thread registers with values[0] as kind, lives until stop + values[1] ms
        ALLOCATE,       // values[0] bytes through the init record's allocator
        WORD67,         // values[0..2]
        WAIT,           // until Release() is called
        // The page device of entry list values[0]: checked, and installed in mode 1 when
        // no entry was refused (results: 1 installed, 0 refused).
        SET_PAGE_DEVICE,
        // One page: values[0] its rendered lines (the installed bytes per line each),
        // values[1] the plate mark, text the colorant; with values[2] = 1 one plane per
        // colorant of the installed list, one band of each at every place. Bands of the
        // installed height; rendered again (at most 3 times more) while a band asks.
        RENDER_PAGE,
    } kind;
    std::string text;
    int32_t code = 0;
    intptr_t values[4] = {};
    std::string category;
    std::string key;
    int count = 1;
};

inline FakeCPSIAction Act(FakeCPSIAction::Kind kind, std::string text = {}, int count = 1)
{
    FakeCPSIAction action{};
    action.kind = kind;
    action.text = std::move(text);
    action.count = count;
    return action;
}

inline FakeCPSIAction ActValues(FakeCPSIAction::Kind kind, intptr_t a, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0)
{
    FakeCPSIAction action = Act(kind);
    action.values[0] = a;
    action.values[1] = b;
    action.values[2] = c;
    action.values[3] = d;
    return action;
}

struct FakeCPSIExtResult {
    std::string call;
    int result;
    std::string reply;
    uint32_t replyLength;
};

struct FakeCPSIResults {
    int initialize = 0;
    int finalize = 0;
    int start = 0;
    int stop = 0;
    int execute = 0;
    int endOfFile = 0;
    // The host's own jobs end with an end marker too, as every job of the engine does.
    bool hostJobMarkers = false;
};

class FakeCPSIControl {
public:
    virtual ~FakeCPSIControl() = default;
    // Forgets calls, scripts and results; the interpreter must be stopped.
    virtual void Reset() = 0;
    virtual void SetResults(const FakeCPSIResults& results) = 0;
    // The actions of the next job that is not the host's own.
    virtual void ScriptJob(std::vector<FakeCPSIAction> actions) = 0;
    // Entry calls as "name" or "name argument".
    virtual std::vector<std::string> Calls() = 0;
    virtual std::vector<FakeCPSIExtResult> ExtResults() = 0;
    // Each job's data as the library received it.
    virtual std::vector<std::string> Jobs() = 0;
    virtual InterpreterInitParams InitRecord() = 0;
    virtual InterpreterMemoryParams MemoryRecord() = 0;
    virtual InterpreterStartParams StartRecord() = 0;
    // Results of the callbacks the actions made, in order (status polls: the word after).
    virtual std::vector<intptr_t> CallbackResults() = 0;
    // Ends a WAIT action.
    virtual void Release() = 0;
    // Sets the variable behind a data entry (0 gCoreHFT .. 3 gPDModelHFT).
    virtual void SetHFT(int which, void* value) = 0;
    // True once every thread of a REGISTER_THREAD action has ended.
    virtual bool ExtraThreadsEnded() = 0;
    // The thread that ran the last job.
    virtual std::string WorkerThread() = 0;
    // The repeat flag the device gave back for each band of RENDER_PAGE, in order.
    virtual std::vector<int32_t> Repeats() = 0;
    // Bands of RENDER_PAGE handed to the device, and those it gave back.
    virtual int BandsHanded() = 0;
    virtual int BandsReturned() = 0;
};

// One page of the scripted PDF document. Boxes: left, top, right, bottom.
struct FakePDFPage {
    int32_t rotation = 0;
    float width = 612, height = 792;
    float media[4] = {0, 792, 612, 0};
    float crop[4] = {0, 792, 612, 0};
    float bounding[4] = {0, 792, 612, 0};
    bool attributesFail = false;
    bool hasPlate = false;
    std::string plateColor;
    // The converted PostScript, handed to the write callback block by block.
    std::vector<std::string> blocks;
    int convertResult = 0;
};

struct FakePDFControl {
    std::vector<std::string> calls;
    int initializeResult = 0;
    // The document: opening gives openResult (101 when `password` is set and the
    // password callback answers another text).
    int openResult = 0;
    std::string password;
    int permissions = -1;
    std::vector<FakePDFPage> pages;
    std::map<std::string, std::string> info;
    // What the library saw.
    std::vector<std::string> openedPaths;
    std::vector<std::string> openedContents;  // each file as it was opened
    std::vector<int> convertedPages;  // 0-based
    std::vector<int> psLevels;
};

}  // namespace vq::shell::test

extern "C" {
vq::shell::test::FakeCPSIControl* FakeCPSI_Control();
vq::shell::test::FakePDFControl* FakePDF_Control();
}

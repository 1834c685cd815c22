/*
 * Turns the recorder's raw scanner status into one answer for the page. CheckScannerStatus copies
 * the bytes into a zeroed record, refuses one whose length byte is too small, and passes the rest
 * through Decode, Dump and Decide. Decode spreads bits and bytes into plain integers, Dump logs
 * them, and Decide returns at the first condition that stops the page, so the order of its tests
 * sets which code wins. The device type changes which of those tests apply.
 */
#include "plugins/devices/dinghy/dinghy_status.h"

#include "plugins/devices/dinghy/dinghy_types.h"
#include "plugins/framework/debug_log.h"

namespace vq::dinghy {

namespace {

using plugin::DebugPrint;

constexpr uint32_t LOG_STATUS = 2;
constexpr uint32_t LOG_DUMP = 4;

struct Fields {
    int code, E, IDL, FH, SF, TF, MP, ME, SAV, SBV, TCV, TCS, SAI, SBI, MPV, MCS;
    int SCA, SCB, TUC, MPS, MS, QH, QS, QSH, LPO, RPO, OCO, RTO, LFD, CO, SS, TS, CR, LT, LCH, LCM, LEL;
};

// Reads bytes 9 to 22 only. Byte 12 at 0x1D, for example, sets SAV, TCV, TCS and SAI and leaves
// SBV, SBI, MPV and MCS at 0.
Fields Decode(const uint8_t (&b)[SCANNER_STATUS_SIZE])
{
    auto bit = [&](size_t at, int n) { return (b[at] >> n) & 1; };
    Fields f{};
    f.code = b[9];
    f.E = bit(10, 0), f.IDL = bit(10, 2), f.FH = bit(10, 3);
    f.SF = bit(11, 1), f.TF = bit(11, 2), f.MP = bit(11, 6), f.ME = bit(11, 7);
    f.SAV = bit(12, 0), f.SBV = bit(12, 1), f.TCV = bit(12, 2), f.TCS = bit(12, 3);
    f.SAI = bit(12, 4), f.SBI = bit(12, 5), f.MPV = bit(12, 6), f.MCS = bit(12, 7);
    f.SCA = b[13], f.SCB = b[14], f.TUC = b[15], f.MPS = b[16], f.MS = b[17];
    f.QH = bit(18, 0), f.QS = bit(18, 1), f.QSH = bit(18, 2);
    f.LPO = bit(19, 0), f.RPO = bit(19, 1), f.OCO = bit(19, 2), f.RTO = bit(19, 3), f.LFD = bit(19, 5);
    f.CO = bit(19, 7);
    f.SS = b[20], f.TS = b[21];
    f.CR = bit(22, 0), f.LT = bit(22, 1), f.LCH = bit(22, 2), f.LCM = bit(22, 3), f.LEL = bit(22, 4);
    return f;
}

void Dump(const Fields& f)
{
    DebugPrint(LOG_DUMP, "===== Scanner Status(0x%x) Dump ======\n", static_cast<unsigned>(f.code));
    DebugPrint(LOG_DUMP, "E(%d)   IDL(%d) FH(%d)  SF(%d)\n", f.E, f.IDL, f.FH, f.SF);
    DebugPrint(LOG_DUMP, "TF(%d)  MP(%d)  ME(%d) SAV(%d)\n", f.TF, f.MP, f.ME, f.SAV);
    DebugPrint(LOG_DUMP, "SBV(%d) TCV(%d) TCS(%d) SAI(%d)\n", f.SBV, f.TCV, f.TCS, f.SAI);
    DebugPrint(LOG_DUMP, "SBI(%d) MPV(%d) MCS(%d) SCA(%d) SCB(%d)\n", f.SBI, f.MPV, f.MCS, f.SCA, f.SCB);
    DebugPrint(LOG_DUMP, "TUC(%d) MP(%d)  MS(%d)  QH(%d)  QS(%d)\n", f.TUC, f.MPS, f.MS, f.QH, f.QS);
    DebugPrint(LOG_DUMP, "QSH(%d) LPO(%d) RPO(%d) OCO(%d) RTO(%d)\n", f.QSH, f.LPO, f.RPO, f.OCO, f.RTO);
    DebugPrint(LOG_DUMP, "LFD(%d) CO(%d)  SS(%d)  TS(%d)  CR(%d)\n", f.LFD, f.CO, f.SS, f.TS, f.CR);
    DebugPrint(LOG_DUMP, "LT(%d)  LCH(%d) LCM(%d) LEL(%d)\n", f.LT, f.LCH, f.LCM, f.LEL);
    DebugPrint(LOG_DUMP, "================================\n");
}

// Earlier tests hide later ones: with SAV clear and a panel bit set the answer is 256, not the
// panel's code.
uint32_t Decide(const Fields& f, int type)
{
    if (f.IDL) {
        DebugPrint(1, "Warning: Previous download still active. Killing it\n");
        return ERR_DOWNLOAD_ACTIVE;
    }
    if (!f.SAV)
        return ERR_SLOT_A;
    // Either bit is enough to go on; only both clear stops the page.
    if (!f.SAI && !f.FH)
        return ERR_NOT_LOADED;
    // 1 is the one value that goes on. 0 gives 260, 2 gives 261, 5 gives 264, and anything above 5
    // shares 265.
    if (f.SCA != 1)
        return f.SCA > 5 ? 265u : ERR_CASSETTE_INVALID + (f.SCA == 0 ? 0u : static_cast<uint32_t>(f.SCA - 1));
    // Only the 2000 has its take-up tested; other types, an unknown name included, have MPS tested
    // instead.
    if (type == TYPE_2000) {
        if (!f.TCV) {
            DebugPrint(LOG_STATUS, "Error: Takeup cassette not valid\n");
            return ERR_TAKEUP_INVALID;
        }
        if (!f.TCS) {
            DebugPrint(LOG_STATUS, "Error: Takeup cassette not selected\n");
            return ERR_TAKEUP_NOT_SELECTED;
        }
        if (f.TUC != 1) {
            DebugPrint(LOG_STATUS, "Error: Takeup cassette status(%d) not ready\n", f.TUC);
            return f.TUC == 0 ? 1031u : f.TUC == 2 ? 1032u : f.TUC == 3 ? 1033u : 1034u;
        }
    } else {
        switch (f.MPS) {
        case 0: case 2: case 3: case 4: case 5: case 7:
            DebugPrint(LOG_STATUS, "Warning: Fatal processor error %d\n", f.MPS);
            // 0 gives 266, 2 and 7 give 267, and 3, 4 and 5 give 268, 269 and 270. 1, 6 and values
            // above 7 go on.
            return f.MPS == 0 ? 266u : f.MPS == 2 || f.MPS == 7 ? 267u : static_cast<uint32_t>(265 + f.MPS);
        default:
            break;
        }
    }
    // The 8000 is let through here; CheckScannerStatus logs a warning for it instead.
    if (type != TYPE_8000 && f.MS != 0 && f.MS != 1) {
        DebugPrint(LOG_STATUS, "Error: Media status error 0x%X\n", static_cast<unsigned>(f.MS));
        return ERR_MEDIA_STATUS + static_cast<uint32_t>(f.MS);
    }
    // The order is the code order: LPO gives 272, RTO 275 and CO 277.
    const int panels[] = {f.LPO, f.RPO, f.OCO, f.RTO, f.LFD, f.CO};
    for (uint32_t i = 0; i < 6; ++i)
        if (panels[i])
            return ERR_LEFT_PANEL + i;
    if (f.TS != 0 && f.TS != 1 && f.TS != 6) {
        DebugPrint(LOG_STATUS, "ERROR: Fatal traverse error %d\n", f.TS);
        // Only the low four bits reach the code, which keeps it within 0x110 to 0x11F: TS 0x13
        // gives 0x113.
        return ERR_TRAVERSE + static_cast<uint32_t>(f.TS & 0x0F);
    }
    // CR gives 278 and LEL 282; the next number, 283, is already ERR_DOWNLOAD_ACTIVE.
    const int laser[] = {f.CR, f.LT, f.LCH, f.LCM, f.LEL};
    for (uint32_t i = 0; i < 5; ++i)
        if (laser[i])
            return 278 + i;
    return 0;
}

}  // namespace

uint32_t CheckScannerStatus(std::span<const uint8_t> status, const char* typeName)
{
    const int type = TypeOfName(typeName ? typeName : "");
    DebugPrint(LOG_STATUS, "Device selected(%s) is type %d\n", typeName ? typeName : "", type);
    // Zeroed first, so a short or empty span can be decoded without reading past its end.
    uint8_t b[SCANNER_STATUS_SIZE] = {};
    for (size_t i = 0; i < SCANNER_STATUS_SIZE && i < status.size(); ++i)
        b[i] = status[i];
    // The length the record claims, not the size of the span. Decode's last byte is 22, so 23
    // bytes are enough.
    const int length = b[1];
    if (length < 23)
        return ERR_PAGE_SHORT;
    if (length < SCANNER_STATUS_LENGTH)
        DebugPrint(LOG_STATUS, "Warning: ScannerStatus mode page len(%d)less than expected(%d)\n", length,
                   static_cast<int>(SCANNER_STATUS_LENGTH));
    const Fields f = Decode(b);
    Dump(f);
    const uint32_t answer = Decide(f, type);
    // These warnings come after Decide, so they are logged even when another condition stops the
    // page.
    if (f.MS == 1)
        DebugPrint(LOG_STATUS, "Warning: Media not loaded!\n");
    if (f.TS == 6)
        DebugPrint(LOG_STATUS, "Warning: Traverse initializing\n");
    if (type == TYPE_8000 && f.MS != 0 && f.MS != 1)
        DebugPrint(LOG_STATUS, "Warning: dinghy 8000 Media status error 0x%X\n", static_cast<unsigned>(f.MS));
    return answer;
}

}  // namespace vq::dinghy

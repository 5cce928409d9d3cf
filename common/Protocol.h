// The device protocol in one place: the bytes the host sends, the
// information requests and the records that answer them, the access
// sub-commands and states, the bootloader's frames and replies, and the
// result codes an update ends with. No toolkit types, so that every layer
// can read it. (The simulated devices keep their own copy on purpose: they
// are an independent model of the devices.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol {

// ---- Commands to the application firmware (first payload byte) ----------
constexpr uint8_t kWriteRecord = 0x01;         // [0x01, id, fields...]
constexpr uint8_t kWriteIndexedRecord = 0x02;  // [0x02, id, index, fields...]
constexpr uint8_t kRequestRecord = 0x03;       // [0x03, id]: answered with record id
constexpr uint8_t kSubCommand = 0x20;          // [0x20, code]
constexpr uint8_t kDirectValue = 0x29;         // [0x29, value]
constexpr uint8_t kAccess = 0x2C;              // [0x2C, AccessCommand, ...]
constexpr uint8_t kEnterBootloader = 0xFC;     // alone: restart into the bootloader
constexpr uint8_t kAcknowledgement = 0xFF;     // the one-byte frame that acknowledges a frame

// ---- Information requests (one byte each) --------------------------------
// Each is answered with one device-information record (below).
constexpr uint8_t kInfoFirmwareName = 0x0D;    // record 0
constexpr uint8_t kInfoIdentification = 0x0E;  // record 61
constexpr uint8_t kInfoImei = 0x13;            // record 63
constexpr uint8_t kInfoGsm = 0x0F;             // record 64
constexpr uint8_t kInfoGps = 0x10;             // record 65
constexpr uint8_t kInfoModule = 0x2B;          // record 77
// In the order the update dialog sends them after each connection.
constexpr uint8_t kInfoRequests[6] = {
    kInfoFirmwareName, kInfoIdentification, kInfoImei, kInfoGsm, kInfoGps, kInfoModule,
};

// ---- Records the firmware sends that are not settings --------------------
constexpr uint8_t kFirmwareNameRecord = 0;
constexpr uint8_t kIdentificationRecord = 61;
constexpr uint8_t kImeiRecord = 63;
constexpr uint8_t kGsmRecord = 64;
constexpr uint8_t kGpsRecord = 65;
constexpr uint8_t kAccessRecord = 76;  // the answer to the access query
constexpr uint8_t kModuleRecord = 77;
// Sent by the firmware and taken without effect: it carries no setting.
constexpr uint8_t kDiscardedRecord = 130;
// On N-variant firmware of the classes before the fifth generation the
// module text; otherwise (and always on the fifth generation) a setting.
constexpr uint8_t kVariantNModuleRecord = 131;

// ---- Host file service (fifth generation) ---------------------------------
// The device's request arrives as record 79: [79, FileRequest, ...]; each is
// answered with [0x30, FileRequest, handle (u32 BE), result (u32 BE)].
constexpr uint8_t kFileServiceRecord = 79;
constexpr uint8_t kFileAnswer = 0x30;
constexpr size_t kFileAnswerLength = 10;
enum FileRequest : uint8_t {
    kFileOpen = 0,   // [0, n, n name bytes, m, m mode bytes]
    kFileWrite = 1,  // [1, handle (u32 BE), L, L data bytes]
    kFileClose = 3,  // [3, handle (u32 BE)]
};

// ---- Access ---------------------------------------------------------------
enum class AccessCommand : uint8_t {
    Query = 0xAA,           // [0x2C, 0xAA]: answered with record 76
    Password = 0x55,        // [0x2C, 0x55, 16 password bytes]
    End = 0xDD,             // [0x2C, 0xDD]
    ChangePassword = 0xCC,  // [0x2C, 0xCC, 16 old bytes, 16 new bytes]
};
// Record 76's byte after the id: this value means open, any other locked.
constexpr uint8_t kAccessOpenAnswer = 0xFF;
constexpr size_t kPasswordBytes = 16;

// The device model's access state byte.
enum AccessStateValue : uint8_t {
    kAccessWaiting = 1,  // query sent, no answer yet
    kAccessOpen = 2,
    kAccessLocked = 3,
};

// ---- Bootloader (full-sum frames) -----------------------------------------
// Every bootloader frame starts with kEnterBootloader; the handshake is
// 0xFC "FW_", a line frame 0xFC "FW_SRE" + one S-record line.
constexpr uint8_t kBootHandshake[] = {kEnterBootloader, 'F', 'W', '_'};
constexpr uint8_t kBootLinePrefix[] = {kEnterBootloader, 'F', 'W', '_', 'S', 'R', 'E'};
// The bootloader's replies to a line.
constexpr char kBootReplyOk[] = "_OK_";
constexpr char kBootReplySendNo[] = "_SNO_";
constexpr char kBootReplyNextLine[] = "_NL_";
constexpr char kBootReplyError[] = "_ER_";
// USB serial numbers of a device in its bootloader: each product's row in
// common/Products.cpp says which of the two its bootloader enumerates with.
// The whole serial decides (IsBootloaderSerial): a running device may carry
// a serial that only begins like the later one.
constexpr wchar_t kFirstGenerationBootSerial[] = L"1.0.0.0.0.0.A";
constexpr wchar_t kLaterBootSerial[] = L"12345678";

}  // namespace protocol

// ---- Results -----------------------------------------------------------------
// The flash burner's result (the integer of EVT_BURN_RESULT).
constexpr int kBurnSucceeded = -1;    // the termination record was accepted
constexpr int kBurnNotFinished = 0;   // step results only; never posted
constexpr int kBurnNoBootloader = 1;  // no bootloader within 500 polls, or a line answered "_ER_"
constexpr int kBurnLineTimeout = 2;   // no reply to a line within 1500 ms
constexpr int kBurnLineTooLong = 6;   // a line does not fit the line buffer or one frame
// The image text ran out before a termination record was accepted: the
// last line was answered "_NL_", the image has no termination record, or
// its last line lacks its line feed. The device holds an incomplete image.
constexpr int kBurnImageEnded = 7;
constexpr int kBurnNoIdentity = 20;  // no identification within 1001 handshakes

// Result codes the update workflow sets itself (the burner adds its own).
enum UpdateResultCode : int {
    ERR_NO_REBOOT = 50,
    ERR_LINK_LOST_READING = 70,
    ERR_IMAGE_REJECTED = 254,  // also what starting the burner without an accepted image returns
    // Outcomes the error box tells in words rather than as a code.
    ERR_ACCESS_UNANSWERED = 80,     // the access query was never answered
    ERR_PASSWORD_CANCELLED = 81,    // after flashing: the password prompt was cancelled
    ERR_SETTINGS_NOT_WRITTEN = 82,  // writes refused, or the device lost too often while writing
    ERR_WRONG_FIRMWARE = 83,        // the device came back without the new firmware (or did not say)
    ERR_SETTINGS_NOT_SAVED = 84,    // the saved copy could not be written: nothing flashed
};

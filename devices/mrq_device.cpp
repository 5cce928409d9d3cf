#include "devices/mrq_device.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/FixedText.h"
#include "link/CommunicationThread.h"
#include "platform/Win32Compat.h"

namespace {
constexpr int kSendAttempts = 3;
constexpr int kVersionPolls = 40;
constexpr uint32_t kVersionPollMs = 50;
constexpr size_t kGpsTextMax = 20;
}  // namespace

mrq_device::mrq_device(wxEvtHandler* owner_, const DeviceRecord& record, const char* bootloaderId_,
                       const wchar_t* bootloaderSerial_)
    : owner(owner_),
      deviceRecord(record),
      bootloaderId(bootloaderId_),
      bootloaderSerial(bootloaderSerial_),
      infoView(dynamic_cast<DeviceInfoView*>(owner_)) {}

mrq_device::~mrq_device() {
    EndBurner();
    // Entries the link never took still own their payload copies.
    LinkQueueEntry entry;
    while (queue.ReceiveTimeout(0, entry) == wxMSGQUEUE_NO_ERROR) delete[] entry.data;
}

void mrq_device::CreateStore() {
    std::memset(pendingBitmap, 0, sizeof pendingBitmap);
    std::memset(touched, 0, sizeof touched);
    pendingCounter = 0;
}

int mrq_device::EntryCount(int id) {
    switch (id) {
    case 24:
        return 10;
    case 28:
        return 5;
    case 58:
        return 4;
    case 59:
        return 16;
    case 144:
        return 4;
    case 156:
        return 3;
    case 157:
        return 6;
    default:
        return 0;
    }
}

int mrq_device::Enqueue(const uint8_t* payload, uint32_t length, uint32_t sequence) {
    LinkQueueEntry entry;
    entry.kind = 0;
    entry.length = length;
    entry.sequence = sequence;
    entry.data = new uint8_t[length > 0 ? length : 1];
    if (length > 0) std::memcpy(entry.data, payload, length);
    if (queue.Post(entry) != wxMSGQUEUE_NO_ERROR) delete[] entry.data;  // never reaches the link
    return 0;
}

int mrq_device::SendWithAck(const uint8_t* payload, uint32_t length) {
    // Only this (the GUI) thread replaces the link, so it stays valid while
    // this waits without the lock.
    CommunicationThread* l = CurrentLink();
    // A frame carries at most 255 payload bytes.
    if (l == nullptr || payload == nullptr || length == 0 || length > 255) return -1;
    if (++lastSequence == 0) lastSequence = 1;
    const uint32_t sequence = lastSequence;
    l->ResetAck();
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        Enqueue(payload, length, sequence);
        // Out now if the link is idle, rather than after its current read.
        l->TransmitPosted();
        if (l->WaitAck() == 0) return 0;
    }
    // Given up: its copies would otherwise be retransmitted for as long as
    // the link runs, and every later frame would wait behind them.
    l->AbandonFrames(sequence);
    return -1;
}

int mrq_device::SendInfoRequest(uint8_t code) { return SendWithAck(&code, 1); }

int mrq_device::RequestRecord(int id) {
    const uint8_t request[2] = {protocol::kRequestRecord, static_cast<uint8_t>(id)};
    return SendWithAck(request, sizeof request);
}

int mrq_device::ReceiveCallback(const uint8_t* data, uint32_t length) {
    if (data != nullptr && length >= 1 && data[0] == protocol::kFirmwareNameRecord) StoreVersionText(data, length);
    return -1;
}

int mrq_device::LinkCallback(void* /*context*/, const uint8_t* data, uint32_t length) {
    return ReceiveCallback(data, length);
}

bool mrq_device::WaitVersion(char* destination) {
    for (int attempt = 0; attempt < kVersionPolls; ++attempt) {
        if (CopyVersionText(destination)) return true;
        platform::Sleep(kVersionPollMs);
    }
    return false;
}

bool mrq_device::IsVariantN() {
    wxCriticalSectionLocker guard(g_versionLock);
    return g_versionText[3] == 'N';
}

bool mrq_device::ModuleVersionText(char* destination, size_t capacity) const {
    std::string text;
    const bool result = FormatModuleVersion(identification, moduleInfo, text);
    if (destination != nullptr && capacity > 0) {
        const size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(destination, text.data(), n);
        destination[n] = 0;
    }
    return result;
}

void mrq_device::CopyNarrowToWide(wchar_t* destination, const char* source, size_t count) {
    ::CopyNarrowToWide(destination, source, count);
}

int mrq_device::FindPattern(const uint8_t* buffer, size_t bufferLength, const uint8_t* pattern, size_t patternLength,
                            size_t count) {
    if (buffer == nullptr || pattern == nullptr || patternLength == 0 || patternLength > bufferLength) return -1;
    const size_t lastStart = std::min(count, bufferLength - patternLength + 1);
    for (size_t i = 0; i < lastStart; ++i) {
        if (std::memcmp(buffer + i, pattern, patternLength) == 0) return static_cast<int>(i);
    }
    return -1;
}

wxString mrq_device::SerialText(const uint8_t id[kIdentificationSize]) {
    char text[15];
    std::memcpy(text, id, 6);
    std::memcpy(text + 6, id + 14, 2);
    std::memcpy(text + 8, id + 18, 6);
    text[14] = 0;
    wchar_t wide[15];
    CopyNarrowToWide(wide, text, 14);
    return wxString(wide);
}

wxString mrq_device::GpsText(const uint8_t* payload, size_t length) {
    // The text starts at the payload's second byte.
    if (payload == nullptr || length < 2 || payload[1] == 0xFF || !HasModuleFeature(0)) return wxString("-");
    char text[kGpsTextMax + 1] = {};
    std::memcpy(text, payload + 1, std::min(length - 1, kGpsTextMax));
    wchar_t wide[kGpsTextMax + 1];
    CopyNarrowToWide(wide, text, kGpsTextMax);
    return wxString(wide);
}

void mrq_device::StartLink(bool bootloaderMode) {
    checksumMode = bootloaderMode ? 1 : 0;
    // A name found from now on is this device's.
    ClearVersionText();
    const ChecksumMode mode = bootloaderMode ? FullSum : PayloadSum;
    CommunicationThread* created =
        owner != nullptr ? new CommunicationThread(owner, this, &queue, deviceRecord, mode)
                         : new CommunicationThread(&mrq_device::LinkCallback, this, this, &queue, deviceRecord, mode);
    if (created->Create() != wxTHREAD_NO_ERROR) {
        delete created;
        created = nullptr;
    } else {
        created->Run();
    }
    {
        wxCriticalSectionLocker guard(lock);
        link = created;
    }
}

CommunicationThread* mrq_device::CurrentLink() {
    wxCriticalSectionLocker guard(lock);
    return link;
}

void mrq_device::StopLink() {
    CommunicationThread* running;
    {
        wxCriticalSectionLocker guard(lock);
        running = link;
        link = nullptr;
    }
    if (running != nullptr) CommunicationThread::StopThread(running);
}

void mrq_device::ShowLabel(InfoLabel which, const wxString& text) {
    if (infoView != nullptr) infoView->SetLabelText(which, text);
}

void mrq_device::ShowVariantNModuleText(const uint8_t bytes[6]) {
    const std::string text = VariantNModuleText(bytes);
    wchar_t wide[16];
    CopyNarrowToWide(wide, text.c_str(), text.size());
    ShowLabel(InfoLabel::SrdFirmware, wxString(wide));
}

void mrq_device::ShowGpsText(const uint8_t* payload, size_t length) {
    ShowLabel(InfoLabel::GpsFirmware, GpsText(payload, length));
}

void mrq_device::ShowSerialText() { ShowLabel(InfoLabel::SerialNumber, SerialText(identification)); }

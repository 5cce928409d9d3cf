// A shared mrq01 object for the tests that work on its store and frames.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "devices/RecordCodec.h"
#include "devices/mrq01.h"
#include "sim/SimBus.h"
#include "tests/support/DeviceTestSupport.h"

namespace devicetest {

// A device object whose link never finds its device: everything here works
// on the store and the frames alone (a write that tried to send would wait
// three seconds and fail).
class Mrq01Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim::Bus::Instance().Reset();
        device = new mrq01(nullptr, linktest::MakeRecord(4, L"99999999", 99999999), false);
    }
    static void TearDownTestSuite() {
        delete device;
        device = nullptr;
    }
    void SetUp() override {
        device->CreateStore();
        device->SetAccessState(0);
        device->SetInfoView(&labels);
        device->ForgetFirmwareName();
    }
    void TearDown() override { device->SetInfoView(nullptr); }

    static void Receive(const Bytes& record) { ReceiveExact(device, record); }
    static Bytes FrameOf(int id, int index = 0) { return WriteFrameOf(device, id, index); }

    static Bytes Stored(int id, int index = 0) {
        const uint8_t* entry = device->StoredEntry(id, index);
        return entry ? Bytes(entry, entry + device->StoredEntrySize(id)) : Bytes();
    }

    static inline mrq01* device = nullptr;
    LabelRecorder labels;
};

}  // namespace devicetest

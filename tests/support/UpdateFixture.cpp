/*
 * Drives the main window through its own controls and clears window and bus after each test.
 * OpenMainWindow comes before the helpers that use the list or button, as these are looked up by
 * name below frame. Whether the window still exists is told by frameRef, which becomes null on
 * destruction, while frame keeps its old value.
 */
#include "tests/support/UpdateFixture.h"

void UpdateFixture::TearDown() {
    // Destroy() on a frame is delayed until the event loop is idle, hence the wait before the bus
    // is reset.
    if (frameRef) frameRef->Destroy();
    EXPECT_TRUE(RunEventsUntil([&] { return !frameRef; }, 5000));
    sim::Bus::Instance().Reset();
}

ObservedFrame* UpdateFixture::OpenMainWindow() {
    frame = new ObservedFrame;
    frameRef = frame;
    frame->Show();
    return frame;
}

wxListCtrl* UpdateFixture::List() const {
    return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_LISTCTRL1", frame));
}

wxButton* UpdateFixture::SelectButton() const {
    return dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON1", frame));
}

bool UpdateFixture::WaitForRows(int rows, int timeoutMs) {
    // frameRef is tested first, so a window that closes during the wait is not searched for its
    // list.
    return RunEventsUntil([&] { return frameRef && List()->GetItemCount() == rows && SelectButton()->IsEnabled(); },
                          timeoutMs);
}

long UpdateFixture::RowWithSerial(const wxString& serialColumn) const {
    for (long row = 0; row < List()->GetItemCount(); ++row)
        if (List()->GetItemText(row, 1) == serialColumn) return row;
    return -1;
}

wxString UpdateFixture::Cell(long row, int column) const { return List()->GetItemText(row, column); }

void UpdateFixture::SelectAndUpdate(long row) {
    // Stops at the -1 of RowWithSerial; the assertion leaves only this function, and the caller
    // runs on.
    ASSERT_GE(row, 0);
    wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, List()->GetId());
    selected.SetEventObject(List());
    selected.m_itemIndex = row;
    List()->GetEventHandler()->ProcessEvent(selected);
    ASSERT_TRUE(SelectButton()->IsEnabled());
    PressButton(SelectButton());
}

bool UpdateFixture::WaitForMainWindowClosed() {
    return RunEventsUntil([&] { return !frameRef; }, 5000);
}

sim::AppFirmwareDevice::Settings UpdateFixture::FactorySettings(uint32_t seed) {
    return sim_checks::FactorySettings(seed);
}

std::vector<Bytes> UpdateFixture::PredictedWrites(const sim::AppFirmwareDevice::Settings& settings) {
    return sim_checks::PredictedWrites(settings);
}

std::vector<Bytes> UpdateFixture::FramesStartingWith(const sim::FramedDevice& device, const Bytes& prefix) {
    return sim_checks::FramesStartingWith(device, prefix);
}

uint32_t UpdateFixture::ImageLines(int catalogueIndex) { return sim_checks::ImageLines(catalogueIndex); }

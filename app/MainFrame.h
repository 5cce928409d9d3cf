// The main window: the list of plugged-in devices, Select / Refresh list /
// Close, the File menu (Update history, Quit) and the Help menu.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/windowid.h>

#include <cstdint>
#include <vector>

#include "discovery/DeviceDiscovery.h"
#include "update/SettingsCopy.h"
#include "common/DeviceRecord.h"

class mrq03_configureFrame : public wxFrame {
public:
    explicit mrq03_configureFrame(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~mrq03_configureFrame() override;

    // The refresh timer's handler: rebuilds the device table and the list.
    void RefreshDeviceList();

    // Asked to end (SIGTERM, a logout): closes now, or once the update
    // under way has ended (its own time-outs bound that), never in the
    // middle of a flash.
    void RequestQuit();

    uint32_t DeviceCount() const { return deviceCount; }
    uint32_t UpdatableCount() const { return updatableCount; }
    const DeviceRecord& Device(uint32_t index) const { return devices[index]; }

protected:
    // Opens the update dialog for a copy of the record and returns its
    // ShowModal code. The main window is hidden while it runs.
    virtual int RunUpdateDialog(const DeviceRecord& record);

private:
    void ProbeFirmware(DeviceRecord& record);
    // Lets the window repaint and take input between two probes.
    void TakeInputBetweenProbes();
    // A menu entry chosen while the refresh asks the devices: handled once
    // it is over (returns true).
    bool DeferWhileRefreshing(const wxCommandEvent& event);
    void InsertDeviceRow(uint32_t index);
    void ShowAccessHint(uint32_t noAccessCount);
    void ShowBusyHint();
    // After an update: the list is emptied until the refresh lists anew.
    void ForgetListedState();
    // Looks whether another program took or let go of a listed device:
    // one it took is shown busy at once, and the list is made again once
    // every busy device is free.
    void WatchClaims();
    void Select(uint32_t index);
    // `first`: the image an update cut off was flashing, offered first.
    bool ChooseImage(DeviceRecord& record, const std::string& first);
    // After a bootloader was programmed for an update that was cut off: the
    // list is made again until that device is back under its serial, and
    // its update dialog then offers its saved settings at once.
    void AwaitReturnOf(const SettingsCopy& copy, const std::string& copyPath);
    void TakeUpAwaitedDevice();
    // An update of the row would restart it into a bootloader that another
    // listed device of its product already waits in: says so in a box and
    // returns true (nothing is touched).
    bool RefuseSharedBootloader(uint32_t index);
    std::vector<const DeviceRecord*> ListedDevices() const;

    void OnListItemSelected(wxListEvent& event);
    void OnListItemActivated(wxListEvent& event);
    void OnSelectButton(wxCommandEvent& event);
    void OnRefreshButton(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnUpdateHistory(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnFirmwares(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnDeviceAccess(wxCommandEvent& event);
    void OnRefreshTimer(wxTimerEvent& event);
    void OnClaimTimer(wxTimerEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    wxButton* selectButton = nullptr;
    wxButton* closeButton = nullptr;
    wxButton* refreshButton = nullptr;
    wxListCtrl* deviceList = nullptr;
    // Below the list, shown only while some device cannot be opened.
    wxStaticText* accessHint = nullptr;
    // Below the list, shown only while another program holds a device.
    wxStaticText* busyHint = nullptr;
    wxMenuItem* firmwaresItem = nullptr;
    wxPanel* panel = nullptr;
    wxTimer refreshTimer;
    // Runs while devices are listed and no update is under way.
    wxTimer claimTimer;
    uint32_t deviceCount = 0;
    uint32_t selectedIndex = 0;
    DeviceRecord devices[kMaxDeviceRecords] = {};
    uint32_t updatableCount = 0;

    // The device awaited after its bootloader was programmed (empty: none).
    struct Awaited {
        std::string serial;
        uint16_t productId = 0;
        std::string copyPath;
        uint64_t untilMs = 0;
    } awaited;
    DeviceClaim awaitedClaim;  // its product, held until it is taken up
    // Tells the update dialog that the device's settings come next.
    bool finishingInterrupted = false;
    bool updateRunning = false;
    bool quitRequested = false;
    // The refresh asks the devices (input is taken between two of them).
    bool refreshing = false;
    // Closed during a refresh: the rest of it is left undone.
    bool closing = false;
    // The columns keep the widths the user gave them (now or in a run
    // before) instead of fitting their texts at each refresh.
    bool columnsSizedByUser = false;

    // Ids of the controls, menu entries and timer, and the one handed to the
    // update dialog; held as references so they stay reserved while the
    // window lives.
    wxWindowIDRef listId, selectId, refreshId, closeId, panelId;
    wxWindowIDRef historyId, quitId, firmwaresId, aboutId, accessId, timerId, claimTimerId, updateDialogId;
};

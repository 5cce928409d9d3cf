/*
 * Stores and reapplies the main window's geometry and a list's column widths through wxWidgets'
 * persistence framework. RestoreWindowState registers one persistent object for the window and one
 * for the list, and each reads its values at once; RememberWindowState later saves and unregisters
 * them, then writes the file. Both go through a single manager, whose configuration object is
 * opened on first use from WindowMemoryPath. The geometry passes through KeepOnDisplay before the
 * window is maximised, so a position from another screen layout is corrected first.
 */
#include "app/WindowMemory.h"

#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/persist.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The window's state in its own file, opened for the folder the
// environment names when it is asked for (tests give each case a folder).
class WindowMemoryManager : public wxPersistenceManager {
public:
    // Writes what was saved; creates the folder first.
    void Flush() {
        // Without a configuration object nothing was read or saved yet, and with an empty path the
        // state lives in memory only: neither has a file to write.
        if (!config_ || path_.empty()) return;
        wxLogNull quiet;  // an unwritable folder costs the memory, not a box
        wxFileName::Mkdir(wxFileName(path_).GetPath(), 0700, wxPATH_MKDIR_FULL);
        config_->Flush();
    }

protected:
    wxConfigBase* GetConfig() const override {
        const wxString path = wxString::FromUTF8(WindowMemoryPath());
        // Reopened only when the path has changed, so values saved but not yet flushed stay in the
        // same object. An empty path gets a configuration with no file behind it, and callers
        // still receive a usable object.
        if (!config_ || path != path_) {
            wxLogNull quiet;  // a damaged file is read as far as it goes
            path_ = path;
            config_ = path.empty() ? std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, wxEmptyString,
                                                                    wxEmptyString, 0)
                                   : std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, path, wxEmptyString,
                                                                    wxCONFIG_USE_LOCAL_FILE);
        }
        return config_.get();
    }

private:
    mutable std::unique_ptr<wxFileConfig> config_;
    mutable wxString path_;
};

WindowMemoryManager& Manager() {
    static WindowMemoryManager manager;
    // Persistent objects save and restore through the globally installed manager, so this one must
    // be set before the first object is registered; the static does it once.
    static const bool installed = (wxPersistenceManager::Set(manager), true);
    (void)installed;
    return manager;
}

// Position and client size (not the outer size, which depends on the
// window manager's frame), and whether it was maximised; while maximised the
// size it had before is kept.
class PersistentGeometry : public wxPersistentObject {
public:
    explicit PersistentGeometry(wxTopLevelWindow* window) : wxPersistentObject(window) {}

    wxString GetKind() const override { return "Window"; }
    wxString GetName() const override { return "main"; }

    void Save() const override {
        wxTopLevelWindow* window = Window();
        SaveValue("Maximized", window->IsMaximized() ? 1 : 0);
        // A maximised or minimised window doesn't have the size it should return to, so the
        // earlier X, Y, Width and Height stay as they are in the configuration.
        if (window->IsMaximized() || window->IsIconized()) return;
        const wxPoint position = window->GetPosition();
        const wxSize size = window->GetClientSize();
        SaveValue("X", position.x);
        SaveValue("Y", position.y);
        SaveValue("Width", size.x);
        SaveValue("Height", size.y);
    }

    bool Restore() override {
        wxTopLevelWindow* window = Window();
        int x = 0, y = 0, width = 0, height = 0, maximized = 0;
        const bool sized = RestoreValue("Width", &width) && RestoreValue("Height", &height) && width > 0 && height > 0;
        if (sized) {
            wxSize client(width, height);
            // Raises each dimension separately: a kept 300x200 with a minimum of 400x150 becomes
            // 400x200.
            client.IncTo(window->GetMinClientSize());
            window->SetClientSize(client);
        }
        if (RestoreValue("X", &x) && RestoreValue("Y", &y)) window->Move(x, y);
        KeepOnDisplay(window);
        // Comes last, so that the size and position checked above are the ones the window returns
        // to when it is no longer maximised.
        if (RestoreValue("Maximized", &maximized) && maximized) window->Maximize();
        return sized;
    }

private:
    wxTopLevelWindow* Window() const { return static_cast<wxTopLevelWindow*>(GetObject()); }
};

class PersistentColumnWidths : public wxPersistentObject {
public:
    explicit PersistentColumnWidths(wxListCtrl* list) : wxPersistentObject(list) {}

    wxString GetKind() const override { return "ListColumns"; }
    wxString GetName() const override { return List()->GetName(); }

    void Save() const override {
        const wxListCtrl* list = List();
        SaveValue("Count", list->GetColumnCount());
        for (int column = 0; column < list->GetColumnCount(); ++column)
            SaveValue(wxString::Format("Column%d", column), list->GetColumnWidth(column));
    }

    // All or nothing: widths of another set of columns are not used.
    bool Restore() override {
        wxListCtrl* list = List();
        int count = 0;
        if (!RestoreValue("Count", &count) || count != list->GetColumnCount()) return false;
        std::vector<int> widths(static_cast<size_t>(count));
        for (int column = 0; column < count; ++column) {
            // Negative widths are refused because wxListCtrl takes -1 and -2 as requests to size a
            // column automatically. Widths are applied only after the last one has been read, so a
            // failure here leaves the list untouched.
            if (!RestoreValue(wxString::Format("Column%d", column), &widths[column]) || widths[column] < 0)
                return false;
        }
        for (int column = 0; column < count; ++column) list->SetColumnWidth(column, widths[column]);
        return true;
    }

private:
    wxListCtrl* List() const { return static_cast<wxListCtrl*>(GetObject()); }
};

}  // namespace

std::string WindowMemoryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // The XDG rule: a relative path is to be ignored.
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        folder = std::string(home) + "/.config";
    }
    return folder + "/mrq03-configure/window.conf";
}

bool RestoreWindowState(wxTopLevelWindow* window, wxListCtrl* list) {
    WindowMemoryManager& manager = Manager();
    // The manager owns the new object from here on and deletes it when it is unregistered.
    manager.RegisterAndRestore(window, new PersistentGeometry(window));
    return manager.RegisterAndRestore(list, new PersistentColumnWidths(list));
}

void RememberWindowState(wxTopLevelWindow* window, wxListCtrl* list) {
    WindowMemoryManager& manager = Manager();
    // wxWidgets asserts when something unregistered is unregistered again; with this check a
    // repeated call merely flushes.
    if (manager.Find(window)) manager.SaveAndUnregister(window);
    if (manager.Find(list)) manager.SaveAndUnregister(list);
    manager.Flush();
}

// Works on the outer rectangle. With one 1920x1080 work area at 0,0, an 800x600 window at 1850,100
// shows only 70 of the 100 pixels wanted, so it is centred at 560,240.
void KeepOnDisplay(wxTopLevelWindow* window) {
    const unsigned displays = wxDisplay::GetCount();
    if (displays == 0) return;
    const wxRect rect = window->GetRect();
    // A corner of it, or its whole when it is smaller: enough to take it
    // by its title bar.
    const wxSize corner(std::min(rect.width, 100), std::min(rect.height, 50));
    int shownOn = -1, nearest = 0;
    long nearestDistance = -1;
    for (unsigned i = 0; i < displays && shownOn < 0; ++i) {
        const wxRect area = wxDisplay(i).GetClientArea();
        const wxRect shown = area.Intersect(rect);
        // The top edge must also lie at or below the top of the work area, or the title bar could
        // be out of reach although enough of the window shows.
        if (shown.width >= corner.x && shown.height >= corner.y && rect.y >= area.y) shownOn = static_cast<int>(i);
        const wxPoint centre = area.GetPosition() + area.GetSize() / 2;
        const long dx = centre.x - rect.x, dy = centre.y - rect.y;
        // Squared distance from the display's centre to the window's top left corner; only the
        // comparison matters, so no root is taken.
        const long distance = dx * dx + dy * dy;
        if (nearestDistance < 0 || distance < nearestDistance) {
            nearestDistance = distance;
            nearest = static_cast<int>(i);
        }
    }
    const wxRect area = wxDisplay(static_cast<unsigned>(shownOn >= 0 ? shownOn : nearest)).GetClientArea();
    const bool tooLarge = rect.width > area.width || rect.height > area.height;
    if (tooLarge) {
        wxSize client = window->GetClientSize();
        // The limit applies to the client size, so the frame is subtracted: with a 1280x720 area,
        // an outer size of 1400x800 and a client size of 1390x770, the frame takes 10x30 and the
        // client shrinks to 1270x690.
        client.DecTo(area.GetSize() - (rect.GetSize() - client));
        client.IncTo(window->GetMinClientSize());
        window->SetClientSize(client);
    }
    if (shownOn >= 0 && !tooLarge) return;
    // Read again because the window may just have been resized. If its minimum size still exceeds
    // the area, the offset is held at 0, which keeps the top left corner visible.
    const wxSize size = window->GetSize();
    window->Move(area.x + std::max(0, (area.width - size.x) / 2), area.y + std::max(0, (area.height - size.y) / 2));
}

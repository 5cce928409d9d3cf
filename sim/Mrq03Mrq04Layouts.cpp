// Settings records of the simulated firmware of product ids 7 to 10: the
// records of product id 4 with the changes these products share, then each
// product's own. Every field is kept in the form the host gives back
// unchanged, so that a read followed by a write leaves the settings as they
// were (record 164's two trailing 0xFF bytes, which the firmware does not
// send, are dropped when written).
#include <algorithm>
#include <initializer_list>

#include "sim/AppFirmwareDevice.h"

namespace sim {

namespace {

SimField Raw(uint8_t size) { return SimField{SimFieldKind::Raw, size, 0}; }
SimField BitsOf(uint8_t mask) { return SimField{SimFieldKind::Bits, 1, mask}; }
SimField FlagByte() { return SimField{SimFieldKind::Flag, 1, 0}; }
SimField NumberBelow(uint8_t bound) { return SimField{SimFieldKind::Below, 1, bound}; }

// Edits a copy of a layout; records stay sorted by id.
class LayoutEditor {
public:
    explicit LayoutEditor(const SettingsLayout& from) : layout_(from) {}

    LayoutEditor& Remove(std::initializer_list<int> ids) {
        auto& r = layout_.records;
        r.erase(std::remove_if(
                    r.begin(), r.end(),
                    [&](const SimRecordLayout& x) { return std::find(ids.begin(), ids.end(), x.id) != ids.end(); }),
                r.end());
        return *this;
    }
    LayoutEditor& Set(int id, int entries, std::vector<SimField> fields) {
        Remove({id});
        layout_.records.push_back({static_cast<uint8_t>(id), static_cast<uint8_t>(entries), std::move(fields)});
        return *this;
    }
    LayoutEditor& SetEntries(int id, int entries) {
        for (auto& r : layout_.records)
            if (r.id == id) r.entries = static_cast<uint8_t>(entries);
        return *this;
    }
    SettingsLayout Done() {
        std::sort(layout_.records.begin(), layout_.records.end(),
                  [](const SimRecordLayout& a, const SimRecordLayout& b) { return a.id < b.id; });
        return layout_;
    }

private:
    SettingsLayout layout_;
};

// What product ids 7 to 10 share: records 5, 22, 23, 48, 139 and 145 gone,
// record 28 without its zero tail, records 156 to 165.
LayoutEditor SharedChanges(int entries156, int entries157) {
    LayoutEditor e(Mrq01SettingsLayout());
    e.Remove({5, 22, 23, 48, 139, 145});
    e.Set(28, 5, {Raw(2)});
    e.Set(156, entries156, {Raw(3), Raw(2), Raw(4), Raw(60)});
    e.Set(157, entries157, {Raw(2), BitsOf(0x03)});
    e.Set(158, 0, {Raw(1)});
    e.Set(161, 0, {Raw(4)});
    e.Set(162, 0, {BitsOf(0x03)});
    e.Set(163, 0, {Raw(2)});
    e.Set(165, 0, {Raw(1)});
    return e;
}

SettingsLayout BuildMrq03Layout() {
    LayoutEditor e = SharedChanges(3, 6);
    e.Set(159, 0, {NumberBelow(11), NumberBelow(12), NumberBelow(12), NumberBelow(12)});
    return e.Done();
}

LayoutEditor Mrq04Changes() {
    LayoutEditor e = SharedChanges(4, 7);
    e.SetEntries(58, 1);
    e.Set(159, 0, std::vector<SimField>(5, NumberBelow(12)));
    e.Set(164, 0, {Raw(16), BitsOf(0x03), BitsOf(0x01)});
    for (int id : {166, 167, 169}) e.Set(id, 0, {FlagByte()});
    e.Set(168, 0, {Raw(1)});
    e.Set(170, 0, {FlagByte(), Raw(12)});
    e.Set(171, 0, {SimField{SimFieldKind::ZeroText, 60, 0}});
    return e;
}

SettingsLayout BuildMrq04_92Layout() {
    LayoutEditor e = Mrq04Changes();
    e.Remove({164, 168, 169, 171});
    e.SetEntries(58, 4);
    e.SetEntries(157, 6);
    // This firmware leaves the fifth number of record 159 at 0.
    e.Set(159, 0,
          {NumberBelow(12), NumberBelow(12), NumberBelow(12), NumberBelow(12), SimField{SimFieldKind::Zero, 1, 0}});
    return e.Done();
}

}  // namespace

const SettingsLayout& Mrq03SettingsLayout() {
    static const SettingsLayout layout = BuildMrq03Layout();
    return layout;
}

const SettingsLayout& Mrq04SettingsLayout() {
    static const SettingsLayout layout = Mrq04Changes().Done();
    return layout;
}

const SettingsLayout& Mrq04_92SettingsLayout() {
    static const SettingsLayout layout = BuildMrq04_92Layout();
    return layout;
}

}  // namespace sim

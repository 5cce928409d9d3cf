// A history record of a window update that left settings not written back,
// as the history view's tests write it for a device of their own.
#pragma once

#include <string>

#include "update/UpdateHistory.h"

inline HistoryRecord NotWrittenBackRecord(int productId, const std::string& serial, const std::string& start) {
    HistoryRecord r;
    r.start = start;
    r.end = start;
    r.frontEnd = "window";
    r.kind = "update";
    r.productId = productId;
    r.name = "Bastion Pro";
    r.model = ProductModelText(productId);
    r.serial = serial;
    r.code = 82;
    r.outcome = "settings were not all written back";
    return r;
}

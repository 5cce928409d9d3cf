// What `update --json` and `update --all --json` print: one JSON document
// with the command's exit status, one element per device the command tried
// (its update history record's fields, its own status and message) and the
// devices `update --all` left alone, each with the reason
// (docs/json-results.md).
#pragma once

#include <string>
#include <vector>

#include "cli/DeviceListing.h"
#include "update/UpdateHistory.h"

namespace cli {

class UpdateResults {
public:
    // A device whose run began: the record the history was given.
    void Add(const HistoryRecord& record, int status, const std::string& message);
    // A device refused before its run began (no access, no image for it,
    // the device stayed locked): a record of what the listing knows of it,
    // with code 0 and the words of its status.
    void AddRefused(const ListedDevice& device, const std::string& image, int status, const std::string& message);
    // A listed device the command did not try.
    void Skip(const ListedDevice& device, const std::string& reason);

    // The document, '\n' included; `message` says why the command as a
    // whole was refused ("" when it was not).
    std::string Json(int status, const std::string& message) const;

private:
    std::vector<std::string> results_;
    std::vector<std::string> skipped_;
};

}  // namespace cli

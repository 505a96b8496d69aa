#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/Fakes.h"
#include "ui/frmDownload.h"

// What a test of the whole road does as the scripted user, and what it reads of the boxes.
namespace tolvane::fake {

// The user moves the entries whose text starts with each label to the download list, in this
// order, and clicks the start button.
inline void pickAndRun(FakeWindowSystem& windows, const std::vector<std::string>& labels) {
    auto form = std::dynamic_pointer_cast<frmDownload>(windows.find("frmDownload"));
    ASSERT_TRUE(form) << "no selection window";
    FakeWindowSystem::click(form->cmdNext);
    for (const auto& label : labels) {
        int found = -1;
        for (int i = 0; i < form->lstAvailable.listCount(); ++i)
            if (form->lstAvailable.list(i).rfind(label, 0) == 0) found = i;
        ASSERT_GE(found, 0) << "no entry " << label;
        form->lstAvailable.setListIndex(found);
        FakeWindowSystem::click(form->cmdRight);
    }
    FakeWindowSystem::click(form->cmdOK);
}

// The first box with this title, or null.
inline const MessageBoxCall* box(const FakeWindowSystem& windows, const std::string& title) {
    for (const auto& b : windows.boxes)
        if (b.title == title) return &b;
    return nullptr;
}

// Every box, a line each, for a failure's message.
inline std::string boxes(const FakeWindowSystem& windows) {
    std::string s;
    for (const auto& b : windows.boxes) s += "[" + b.title + "] " + b.prompt + "\n";
    return s;
}

}  // namespace tolvane::fake

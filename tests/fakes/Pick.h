#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/Fakes.h"
#include "ui/frmDownload.h"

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

}  // namespace tolvane::fake

// The 3D-model window's print settings dialog: the schema editor's dialog
// "Настройка публикации" under the 3D-model window's own names.
#pragma once

#include "callmarks/schema/gpublishsettingsformunit.h"

// The 3D-model window's column record.
struct TFields : TColumnFields {};

class TPublishSettingsForm : public TPublishSettingsFormBase {
public:
    explicit TPublishSettingsForm(QWidget* owner = nullptr);
    TFields& Field(int index) { return static_cast<TFields&>(*Fields.at(index)); }
};

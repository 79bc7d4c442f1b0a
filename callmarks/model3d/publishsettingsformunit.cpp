/*
 * Hands the shared settings dialog a factory of TFields, the type Field() casts to.
 */
#include "callmarks/model3d/publishsettingsformunit.h"

TPublishSettingsForm::TPublishSettingsForm(QWidget* owner)
    : TPublishSettingsFormBase(owner, "PublishSettingsForm", [] { return std::make_unique<TFields>(); })
{
}

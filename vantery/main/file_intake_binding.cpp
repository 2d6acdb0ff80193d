/*
 * Lets code that asks for the general avatar picker use the files feature's picker instead. The
 * override builds an adapter around that picker, and the adapter turns the feature's result into
 * the type the general interface returns.
 */
#include "vantery/main/file_intake_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/avatar_intake.h"
#include "vantery/features/files/data/file_picker_service.h"
#include "vantery/features/files/data/heic_decoding.h"
#include "vantery/features/files/data/intake_errors.h"

namespace vantery {

namespace {

class IntakeAvatarPicker final : public FilePickerService {
public:
    explicit IntakeAvatarPicker(std::shared_ptr<files::ImageConverter> converter)
        : _picker(std::move(converter)) {}

    QCoro::Task<std::optional<PickedFile>> pickAvatarImage(QWidget *context) override {
        // The task is kept in a local, and so in the coroutine frame, until the await has
        // finished.
        auto picking = _picker.pickAvatarImage(context);
        const std::optional<files::PickedFile> picked = co_await std::move(picking);
        // Two distinct PickedFile types meet here, so the fields are copied across one by one. No
        // picked file gives an empty result, not an error.
        std::optional<PickedFile> out;
        if (picked) out = PickedFile{picked->name, picked->bytes, picked->contentType};
        co_return out;
    }

private:
    files::PlatformFilePickerService _picker;
};

}  // namespace

std::vector<ProviderOverride> fileIntakeBindingOverrides() {
    return {
        filePickerServiceProvider.overrideWith([](Ref &ref) -> std::shared_ptr<FilePickerService> {
            // Watched rather than read, so a new image converter leads to a new picker.
            return std::make_shared<IntakeAvatarPicker>(ref.watch(files::imageConverterProvider));
        }),
    };
}

}  // namespace vantery

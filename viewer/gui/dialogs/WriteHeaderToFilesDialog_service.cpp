// The dialog's constructor from a view model, apart from the rest of the
// dialog so that what uses only the job does not link the view model.
#include "dialogs/WriteHeaderToFilesDialog.h"
#include "header/WriteHeaderToFilesThread.h"
#include "model/OstrelService.h"

namespace ostrel {

WriteHeaderToFilesDialog::WriteHeaderToFilesDialog(OstrelService* service,
                                                   const halvren::imglib::YImageOptionalData& data)
    : WriteHeaderToFilesDialog(service->writeHeaderToFilesThread(data)) {}

}  // namespace ostrel

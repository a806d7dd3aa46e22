#include "app/views/LocalizedText.h"

#include "implementations/DefaultLocalizer.h"

namespace vlx {

QString localizedText(const std::string& key) {
    // The table is read once per process; looking a key up is a map search.
    static DefaultLocalizer table;
    return QString::fromStdString(table.getLocalizedString(key));
}

}  // namespace vlx

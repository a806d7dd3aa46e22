#include <memory>

#include "app/shell/ApplicationMain.h"
#include "app/shell/ProductionBackendFactory.h"

int main(int argc, char** argv) {
    return vlx::runApplication(argc, argv, std::make_shared<vlx::ProductionBackendFactory>());
}

/*
 * Runs the application with the production back-end factory and returns its exit code.
 */
#include <memory>

#include "app/ApplicationMain.h"
#include "app/ProductionBackendFactory.h"

int main(int argc, char** argv) {
    return vlx::runApplication(argc, argv, std::make_shared<vlx::ProductionBackendFactory>());
}

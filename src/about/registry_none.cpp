// No registry here: every key is missing.
#include "about/registry.h"

std::unique_ptr<RegistryLayer> SystemRegistry() {
    return std::make_unique<MissingRegistry>();
}

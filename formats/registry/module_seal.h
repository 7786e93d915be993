// SPDX-License-Identifier: MIT
#pragma once

// What a codec module's file must hold before it is given to the dynamic loader: every byte the
// loader maps (a shorter file kills the process with SIGBUS inside dlopen), and the same bytes
// as when it was built. Only the loaded segments are sealed, so that stripping a module (as a
// package's build does) keeps its seal.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmiro {

struct ModuleSeal {
    std::uint64_t loadedBytes = 0;  // where the last loaded segment ends in the file
    std::uint64_t checksum = 0;     // of the program headers and the loaded segments

    bool operator==(const ModuleSeal&) const = default;
};

// The seal of a shared object of this program's own kind (ELF class, byte order, processor);
// nothing where the file is not one or ends before a segment it maps does.
std::optional<ModuleSeal> sealOf(std::span<const std::uint8_t> file);

// The seal each module of this build had when it was built (module_seals.cpp, generated);
// nothing for a module this build has none of.
std::optional<ModuleSeal> recordedSealOf(std::string_view module);

}  // namespace velmiro

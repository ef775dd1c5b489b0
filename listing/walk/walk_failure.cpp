/*
 * Words a failed step for the user and sorts system errors into what the walk does next.
 */
#include "walk_failure.h"

namespace listing {
namespace {

// One per FailedStep, in its order.
constexpr std::string_view wordings[] = {
    "Não foi possível abrir a pasta",
    "Não foi possível ler a pasta",
    "Não foi possível ler o estado da pasta",
    "Não foi possível ler o estado do arquivo",
};

}  // namespace

ListingError walk_failure(FailedStep step, std::string_view path, std::error_code reason)
{
    // The step's value is the index, so a new FailedStep needs its wording at the same position.
    return system_failure(wordings[static_cast<int>(step)], path, reason);
}

Outcome outcome_of(const std::error_code& reason)
{
    // Tested first, so leaving out wins over reading again.
    if (is_folder_left_out(reason)) return Outcome::left_out;
    return is_resource_failure(reason) ? Outcome::read_again : Outcome::fails;
}

}  // namespace listing

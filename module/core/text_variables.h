// The text variables the module registers with the host.
#pragma once

void register_text_variables();

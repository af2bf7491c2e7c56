// The reset of the services floor's state.
#include "services/state.h"

std::vector<uint8_t> recorded_comment;
bool comment_recorded = false;

void reset_services_state()
{
    recorded_comment.clear();
    comment_recorded = false;
}

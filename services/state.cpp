// The reset of the services floor's state.
#include "services/state.h"

std::vector<uint8_t> recorded_comment;
bool comment_recorded = false;
std::vector<uint8_t> stdin_comment;
bool stdin_comment_read = false;

void reset_services_state()
{
    recorded_comment.clear();
    comment_recorded = false;
    stdin_comment.clear();
    stdin_comment_read = false;
}

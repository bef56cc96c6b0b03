// The system's property frame around a page that writes down every call the frame makes.
#pragma once

// Shows the frame (modal) with the plain page of this program's own, or with a go-between
// in front of the registered filter's page; 0 once the frame has closed.
int ShowLoggedPage(bool plain);

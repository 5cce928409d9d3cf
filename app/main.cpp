// Process entry: the toolkit creates mrq03_configureApp and runs its loop.
#include "app/App.h"

wxIMPLEMENT_APP(mrq03_configureApp);

// Keeps the SDL audio library non-empty.

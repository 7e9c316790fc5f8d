# Install rules, the Debian package and desktop integration (filled in the next commit).

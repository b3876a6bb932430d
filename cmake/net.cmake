# Sources of this concern are appended here.

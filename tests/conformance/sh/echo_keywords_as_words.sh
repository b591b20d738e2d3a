# Keywords are ordinary words after echo.
echo if then elif else fi
echo while do done for in exit

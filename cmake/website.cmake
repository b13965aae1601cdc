# Help, Website hands "start <address>" to cmd (website.bat) and to sh (the fallback elsewhere):
# an address that either of them reads as more than one word could run something else. Sets
# out_var to what is wrong with address, or to the empty text when nothing is.
function(vantorel_website_problem address out_var)
    # A URL's own characters, less those that cmd or sh give a meaning: & splits cmd's line, %
    # expands in a batch file, ' is sh's quote and [ ] its pattern.
    set(allowed "A-Za-z0-9:/._~?=#+@!*,-")
    string(REGEX REPLACE "[${allowed}]" "" refused "${address}")
    if(NOT refused STREQUAL "")
        string(REGEX REPLACE "." "\\0 " refused "${refused}")
        string(STRIP "${refused}" refused)
        set(problem "it holds characters that cmd or sh would read as more than text (${refused})")
    elseif(NOT address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*:.")
        # Otherwise "start" could take the address for one of its options.
        set(problem "it does not begin with a scheme (such as https:)")
    else()
        set(problem "")
    endif()
    set(${out_var} "${problem}" PARENT_SCOPE)
endfunction()

# fish completion for vireloop-cli. Options in the order of --help; a test
# checks that every option of --help is here.

# Inputs: GIF and PNG files first (-k keeps that order), then the other files.
complete -c vireloop-cli -f -k -a '(__fish_complete_suffix .apng; __fish_complete_suffix .png; __fish_complete_suffix .gif)'

complete -c vireloop-cli -s o -l output -r -k -a '(__fish_complete_suffix .png)' -d 'Output file (only with a single input)'
complete -c vireloop-cli -s d -l output-dir -x -a '(__fish_complete_directories)' -d 'Outputs in this folder'
complete -c vireloop-cli -s f -l force -d 'Replace existing outputs'
complete -c vireloop-cli -s n -l no-clobber -d 'Skip inputs whose output exists'
complete -c vireloop-cli -l if-smaller -d 'Write the APNG only when it is smaller than the input'
complete -c vireloop-cli -l in-place -d 'Replace each PNG input by its output when that is smaller'
complete -c vireloop-cli -l strip -d 'Drop the text and metadata chunks of a PNG input'
complete -c vireloop-cli -s m -l method -x -a 'zlib\t"zlib level 9, usually the fastest" 7zip\t"the default" zopfli\t"usually the smallest files, the slowest" libdeflate\t"libdeflate level 12, quicker than 7zip"' -d 'Final compression'
complete -c vireloop-cli -s i -l iterations -x -d 'Passes of 7zip or iterations of zopfli (default 15)'
complete -c vireloop-cli -s O -l optimize -x -a '1\t"the standard layout (default)" 2\t"about 3 x the time" 3\t"about 30 x the time"' -d 'How hard to work for a smaller file'
complete -c vireloop-cli -l merge-frames -d 'Join identical consecutive frames, adding their delays'
complete -c vireloop-cli -l keep-palette -d 'Keep the palette order of the GIF'
complete -c vireloop-cli -l max-memory -x -d 'Memory for the whole run (e.g. 512M, 2G)'
complete -c vireloop-cli -l threads -x -d 'Threads to use'
complete -c vireloop-cli -l verify -d 'Read each output back and compare it with the GIF (the default)'
complete -c vireloop-cli -l no-verify -d 'Write without reading the output back'
complete -c vireloop-cli -l info -d 'Print what the GIF holds and the output format; write nothing'
complete -c vireloop-cli -l json -d 'With --info: JSON'
complete -c vireloop-cli -s q -l quiet -d 'Print errors only'
complete -c vireloop-cli -s v -l verbose -d "Print each frame's choice, bytes and time"
complete -c vireloop-cli -s h -l help -d 'Print the help'
complete -c vireloop-cli -s V -l version -d 'Print the version'

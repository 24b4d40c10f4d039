import { useState } from 'react';
import { errorMessage } from '../../services/core';

/** A read made when the user asks for it: its last answer, whether it is running, and its error. */
export function useOnDemandRead<T>(readFrom: () => Promise<T>) {
  const [data, setData] = useState<T | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const read = async () => {
    setReading(true);
    setError(null);
    try {
      setData(await readFrom());
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setReading(false);
    }
  };
  return { data, reading, error, read };
}
